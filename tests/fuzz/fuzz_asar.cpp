// The archive check on any bytes as the file that would become app.asar: it ends, says one of
// its verdicts, never takes a file shorter than its own header for a whole archive, and says
// why in the log when it is no archive.
#include "fuzz_check.h"

#include "core/install/asar_check.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sanitizer/lsan_interface.h>

namespace {
QString* archive_path = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QTemporaryDir temp; // removed at exit
    if (!temp.isValid())
        std::abort();
    __lsan::ScopedDisabler setup_is_not_checked;
    new QCoreApplication(*argc, *argv);
    archive_path = new QString(temp.filePath(QStringLiteral("app.asar")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        QFile f(*archive_path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const jov::ArchiveVerdict verdict = jov::check_asar_file(*archive_path);
    switch (verdict.check) {
    case jov::ArchiveCheck::archive:
        // Two pickles of four words at least, and a file that begins like one.
        FUZZ_CHECK(size >= 16);
        FUZZ_CHECK(verdict.begins_like_archive);
        FUZZ_CHECK(jov::archive_check_sentence(verdict.check, true).isEmpty());
        break;
    case jov::ArchiveCheck::web_page:
    case jov::ArchiveCheck::compressed:
    case jov::ArchiveCheck::not_archive:
        FUZZ_CHECK(!verdict.detail.isEmpty());
        FUZZ_CHECK(!jov::archive_check_sentence(verdict.check, true).isEmpty());
        FUZZ_CHECK(!jov::archive_check_sentence(verdict.check, false).isEmpty());
        break;
    case jov::ArchiveCheck::unreadable:
        // The file was just written: reading it back cannot fail.
        FUZZ_CHECK(false);
    }
    return 0;
}
