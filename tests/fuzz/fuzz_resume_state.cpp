// The resume state file that the elevated instance reads from TEMP: any bytes there must give
// no state or an object, the file must be gone afterwards, and whatever was applied to the
// wizard state must save and load again unchanged.
#include "fuzz_check.h"

#include "core/catalogue/manifest.h"
#include "core/install/elevation.h"
#include "core/wizard_state.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sanitizer/lsan_interface.h>

namespace {
jov::WizardState* wizard_state = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QTemporaryDir temp; // removed at exit
    if (!temp.isValid())
        std::abort();
    qputenv("TEMP", QFile::encodeName(temp.path()));
    // What is set up once is not checked for leaks, what every input does is.
    __lsan::ScopedDisabler setup_is_not_checked;
    // Never destroyed: the process ends with both in place, as libFuzzer exits from its loop.
    new QCoreApplication(*argc, *argv);
    wizard_state = new jov::WizardState;
    jov::apply_elevation_resume_state(*wizard_state,
        nlohmann::json { { "asar_path", "C:\\x\u00e9\U0001F600" }, { "token", "t" } });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = jov::elevation_state_path();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const auto state = jov::load_elevation_resume_state({ jov::ELEVATION_RESUME_ARG });
    FUZZ_CHECK(!QFile::exists(path));
    if (!state)
        return 0;
    FUZZ_CHECK(state->is_object());

    jov::apply_elevation_resume_state(*wizard_state, *state);
    const nlohmann::json applied = jov::collect_wizard_install_state(*wizard_state);
    const QByteArray saved = jov::encode_elevation_state(applied);
    const jov::JsonBody reread = jov::parse_json_body(saved);
    FUZZ_CHECK(!reread.error);
    FUZZ_CHECK(reread.value.is_object() && reread.value.size() == 9);
    for (const jov::WizardStateKey& row : jov::resume_state_keys())
        FUZZ_CHECK(reread.value.contains(row.name));
    // One line of ASCII: everything else is written as \u escapes.
    for (char c : saved)
        FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    FUZZ_CHECK(reread.value == applied);
    return 0;
}
