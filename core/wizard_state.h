// What one run of the wizard hands from page to page, typed, over one table of names. The
// resume state file of the elevated restart is written and read through the same table, so
// its member names and order cannot drift from what the pages set.
#pragma once

#include "core/install/install_request.h"
#include "core/install/run_ending.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <span>

namespace jov {

class WizardState : public QObject {
    Q_OBJECT
public:
    enum class Key {
        // The nine values an elevated restart carries, in the order of the resume state file.
        asar_path,
        download_url,
        build_id,
        mod_version,
        project_name,
        auto_update,
        updater_url,
        typed_path,
        token,
        // Values of this instance only.
        project_id,
        build_sha256,
        build_size,
        updater_sha256,
        cached_manifest,
        install_success,
        install_message,
        start_launcher_after_finish,
        restore_original,
        source_file,
    };
    Q_ENUM(Key)
    static constexpr std::size_t KEY_COUNT = 19;

    explicit WizardState(QObject* parent = nullptr);

    // Whether anything has set the value yet. Unset, a text reads as empty and a flag as false.
    bool is_set(Key key) const;
    // A text or flag value by its key, for code that walks the key table.
    QString text(Key key) const;
    bool flag(Key key) const;
    void set_text(Key key, const QString& v) { set(key, v); }
    void set_flag(Key key, bool v) { set(key, v); }

    // The launcher's resources/app.asar, as the path page resolved it.
    QString asar_path() const { return text(Key::asar_path); }
    void set_asar_path(const QString& v) { set(Key::asar_path, v); }
    // The selected build, as the build page took it from the catalogue.
    QString download_url() const { return text(Key::download_url); }
    void set_download_url(const QString& v) { set(Key::download_url, v); }
    QString build_id() const { return text(Key::build_id); }
    void set_build_id(const QString& v) { set(Key::build_id, v); }
    QString mod_version() const { return text(Key::mod_version); }
    void set_mod_version(const QString& v) { set(Key::mod_version, v); }
    QString project_name() const { return text(Key::project_name); }
    void set_project_name(const QString& v) { set(Key::project_name, v); }
    bool auto_update() const { return flag(Key::auto_update); }
    void set_auto_update(bool v) { set(Key::auto_update, v); }
    QString updater_url() const { return text(Key::updater_url); }
    void set_updater_url(const QString& v) { set(Key::updater_url, v); }
    // What the catalogue says to check the downloads against, and the record's project id.
    QString project_id() const { return text(Key::project_id); }
    void set_project_id(const QString& v) { set(Key::project_id, v); }
    QString build_sha256() const { return text(Key::build_sha256); }
    void set_build_sha256(const QString& v) { set(Key::build_sha256, v); }
    qint64 build_size() const { return _values[std::size_t(Key::build_size)].toLongLong(); }
    void set_build_size(qint64 v) { set(Key::build_size, v); }
    QString updater_sha256() const { return text(Key::updater_sha256); }
    void set_updater_sha256(const QString& v) { set(Key::updater_sha256, v); }
    // The text of the path page's field and of the build page's token field, as typed.
    QString typed_path() const { return text(Key::typed_path); }
    void set_typed_path(const QString& v) { set(Key::typed_path, v); }
    QString token() const { return text(Key::token); }
    void set_token(const QString& v) { set(Key::token, v); }

    // The last manifest the version check or the build page processed.
    std::optional<nlohmann::json> cached_manifest() const { return _cached_manifest; }
    void set_cached_manifest(const nlohmann::json& manifest);

    // The chosen build as one run: set from install_request_for(), read by the installation
    // page. The fields live in the key table, so the elevated restart carries them.
    void set_install_request(const InstallRequest& request);
    InstallRequest install_request() const;

    // The ending of the last run, for the finish page (also sets install_success and
    // install_message); none before a run has ended.
    void set_install_ending(const RunEnding& ending);
    const std::optional<RunEnding>& install_ending() const { return _install_ending; }

    // The installation's result, for the finish page.
    bool install_success() const { return flag(Key::install_success); }
    void set_install_success(bool v) { set(Key::install_success, v); }
    QString install_message() const { return text(Key::install_message); }
    void set_install_message(const QString& v) { set(Key::install_message, v); }
    bool start_launcher_after_finish() const { return flag(Key::start_launcher_after_finish); }
    void set_start_launcher_after_finish(bool v) { set(Key::start_launcher_after_finish, v); }
    // Set by the build page's "Restore original": the installation page puts the kept original
    // back instead of installing a build.
    bool restore_original() const { return flag(Key::restore_original); }
    void set_restore_original(bool v) { set(Key::restore_original, v); }
    // A build file the user chose with "Install from file…": installed instead of downloading
    // the build; empty for a download.
    QString source_file() const { return text(Key::source_file); }
    void set_source_file(const QString& v) { set(Key::source_file, v); }

    // A resume state that start-up read, held until the catalogue has been fetched again.
    bool has_pending_resume() const { return _pending_resume.has_value(); }
    void set_pending_resume(const nlohmann::json& saved) { _pending_resume = saved; }
    std::optional<nlohmann::json> take_pending_resume();

Q_SIGNALS:
    // A value took a new one, whoever set it; editors that show a value follow it.
    void changed(jov::WizardState::Key key);

private:
    void set(Key key, const QVariant& value);

    std::array<QVariant, KEY_COUNT> _values;
    std::optional<nlohmann::json> _cached_manifest;
    std::optional<nlohmann::json> _pending_resume;
    std::optional<RunEnding> _install_ending;
};

// One row of the key table: the value, its name (in the resume state file too) and its kind.
struct WizardStateKey {
    enum class Kind { text, flag, number, document };
    WizardState::Key key;
    const char* name;
    Kind kind;
};

// The values an elevated restart carries, in the order of the resume state file.
std::span<const WizardStateKey> resume_state_keys();
const char* wizard_state_key_name(WizardState::Key key);

// The text and truth of a saved value, the way the resume state reads them.
QString resume_json_text(const nlohmann::json& v);
bool resume_json_truth(const nlohmann::json& v);
// One value of a saved state; a missing member or null reads as the empty text.
QString saved_state_text(const nlohmann::json& saved, WizardState::Key key);

// The nine values of the table as the resume state's object: texts, and auto_update a boolean.
nlohmann::json collect_wizard_install_state(const WizardState& state);
// Sets the nine values from a saved state, in table order; a missing member or null gives the
// empty text (false for auto_update).
void apply_elevation_resume_state(WizardState& state, const nlohmann::json& saved);

} // namespace jov
