/*
 * Holds the values the wizard's pages share in an array of variants indexed by key, and maps some
 * of them to and from the JSON object of an elevated restart. Array values are stored through set,
 * which then emits changed, so directly connected listeners run in the middle of a method that
 * sets several values. The first rows of the KEYS table drive both collecting and applying a
 * resume state. The manifest, a pending resume and the last ending sit in optionals beside the
 * array.
 */
#include "core/wizard_state.h"

#include "core/catalogue/build_catalogue.h"
#include "core/unicode_text.h"

namespace jov {

namespace {

using Key = WizardState::Key;
using Kind = WizardStateKey::Kind;

// Every value of the state. The first nine rows are the resume state file's members, in its
// order; a file written by an earlier release has these names, so they never change.
constexpr WizardStateKey KEYS[] = {
    { Key::asar_path, "asar_path", Kind::text },
    { Key::download_url, "download_url", Kind::text },
    { Key::build_id, "build_id", Kind::text },
    { Key::mod_version, "mod_version", Kind::text },
    { Key::project_name, "project_name", Kind::text },
    { Key::auto_update, "auto_update", Kind::flag },
    { Key::updater_url, "updater_url", Kind::text },
    { Key::typed_path, "rsi_user_path", Kind::text },
    { Key::token, "token", Kind::text },
    { Key::project_id, "project_id", Kind::text },
    { Key::build_sha256, "build_sha256", Kind::text },
    { Key::build_size, "build_size", Kind::number },
    { Key::updater_sha256, "updater_sha256", Kind::text },
    { Key::cached_manifest, "cached_manifest", Kind::document },
    { Key::install_success, "install_success", Kind::flag },
    { Key::install_message, "install_message", Kind::text },
    { Key::start_launcher_after_finish, "start_launcher_after_finish", Kind::flag },
    { Key::restore_original, "restore_original", Kind::flag },
    { Key::source_file, "source_file", Kind::text },
};
// Rows past token, such as the digests and the cached manifest, are not carried over. A value to
// be resumed must stand before this mark, and the enum, the table and this count must change
// together.
constexpr std::size_t RESUMED_COUNT = 9;

static_assert(std::size(KEYS) == WizardState::KEY_COUNT);

constexpr bool rows_in_key_order()
{
    for (std::size_t i = 0; i < std::size(KEYS); ++i) {
        if (static_cast<std::size_t>(KEYS[i].key) != i)
            return false;
    }
    return true;
}
static_assert(rows_in_key_order(), "a row's place in the table is its key's value");

// One number serves both as the row in KEYS and as the slot in _values, which is why the row order
// is asserted at compile time.
constexpr std::size_t index(Key key)
{
    return static_cast<std::size_t>(key);
}

// A missing member and a saved value that is no object both give null, which the readers below
// turn into an empty text or false.
nlohmann::json saved_value(const nlohmann::json& saved, const char* name)
{
    if (!saved.is_object())
        return nlohmann::json();
    const auto it = saved.find(name);
    return it == saved.end() ? nlohmann::json() : *it;
}

} // namespace

WizardState::WizardState(QObject* parent)
    : QObject(parent)
{ }

bool WizardState::is_set(Key key) const
{
    if (key == Key::cached_manifest)
        return _cached_manifest.has_value();
    return _values[index(key)].isValid();
}

QString WizardState::text(Key key) const
{
    const QVariant& v = _values[index(key)];
    return v.isValid() ? v.toString() : QString();
}

bool WizardState::flag(Key key) const
{
    const QVariant& v = _values[index(key)];
    return v.isValid() && v.toBool();
}

void WizardState::set(Key key, const QVariant& value)
{
    QVariant& slot = _values[index(key)];
    // The first set is announced even when the value is empty or false, because the slot was
    // invalid until then; repeating the same value is silent.
    if (slot.isValid() && slot == value)
        return;
    slot = value;
    Q_EMIT changed(key);
}

// Unlike set, this compares nothing: storing an equal manifest emits changed again.
void WizardState::set_cached_manifest(const nlohmann::json& manifest)
{
    _cached_manifest = manifest;
    Q_EMIT changed(Key::cached_manifest);
}

std::optional<nlohmann::json> WizardState::take_pending_resume()
{
    std::optional<nlohmann::json> taken = std::move(_pending_resume);
    // A moved-from optional still counts as holding a value; without the reset, has_pending_resume
    // would stay true and a second take would return a hollow document.
    _pending_resume.reset();
    return taken;
}

std::span<const WizardStateKey> resume_state_keys()
{
    return std::span<const WizardStateKey>(KEYS, RESUMED_COUNT);
}

const char* wizard_state_key_name(Key key)
{
    return KEYS[index(key)].name;
}

QString resume_json_text(const nlohmann::json& v)
{
    if (v.is_null())
        return QString();
    if (v.is_string())
        return text_from_utf8(v.get<std::string>());
    // Strings were returned above without quotes; other types give their JSON form, so the number
    // 5 reads as 5 and a boolean as true or false.
    return text_from_utf8(v.dump());
}

bool resume_json_truth(const nlohmann::json& v)
{
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    // For a JSON string empty() is false even when it has no characters, hence the second test. So
    // [] and a zero-length string are false, while the strings 0 and false count as true.
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty() && !(v.is_string() && v.get<std::string>().empty());
    return true;
}

QString saved_state_text(const nlohmann::json& saved, Key key)
{
    return resume_json_text(saved_value(saved, wizard_state_key_name(key)));
}

nlohmann::json collect_wizard_install_state(const WizardState& state)
{
    nlohmann::json out = nlohmann::json::object();
    for (const WizardStateKey& row : resume_state_keys()) {
        if (row.kind == Kind::flag)
            out[row.name] = state.flag(row.key);
        else
            out[row.name] = state.text(row.key).toStdString();
    }
    return out;
}

// Each resumed value is overwritten, so a saved state with a single member of the table clears the
// other eight.
void apply_elevation_resume_state(WizardState& state, const nlohmann::json& saved)
{
    for (const WizardStateKey& row : resume_state_keys()) {
        const nlohmann::json v = saved_value(saved, row.name);
        if (row.kind == Kind::flag)
            state.set_flag(row.key, resume_json_truth(v));
        else
            state.set_text(row.key, resume_json_text(v));
    }
}

void WizardState::set_install_request(const InstallRequest& request)
{
    // The folder and a file of the player's are theirs: only a change is said.
    if (request.asar_path != asar_path())
        set_asar_path(request.asar_path);
    if (request.source_file != source_file())
        set_source_file(request.source_file);
    // The build's values in the key table's order, as editors that follow them expect.
    set_build_id(request.build_id);
    set_download_url(request.download_url);
    set_mod_version(request.details.mod_version);
    set_project_name(request.details.project_name);
    set_auto_update(request.auto_update);
    set_updater_url(request.updater_url);
    set_project_id(request.details.project_id);
    set_build_sha256(request.details.sha256);
    set_build_size(request.details.size);
    set_updater_sha256(request.details.updater_sha256);
}

InstallRequest WizardState::install_request() const
{
    InstallRequest request;
    request.asar_path = asar_path();
    request.download_url = download_url();
    request.build_id = build_id();
    request.auto_update = auto_update();
    request.updater_url = updater_url();
    request.details.sha256 = build_sha256();
    request.details.updater_sha256 = updater_sha256();
    request.details.size = build_size();
    request.details.project_id = project_id();
    request.details.project_name = project_name();
    request.details.mod_version = mod_version();
    // The catalogue digests are not stored by set_install_request but derived from the manifest
    // cached at this moment; without one they keep the request's default.
    if (_cached_manifest)
        request.details.catalogue_sha256s = build_digests_in_manifest(*_cached_manifest);
    request.source_file = source_file();
    return request;
}

void WizardState::set_install_ending(const RunEnding& ending)
{
    // Stored before the two setters emit changed, so a listener reacting to either already finds
    // the new ending.
    _install_ending = ending;
    set_install_success(ending.success());
    set_install_message(ending.text());
}

} // namespace jov
