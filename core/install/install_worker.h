// One installation of a mod build, run on a thread of its own: download beside the archive,
// one backup, one-step replacement, the update-suppress flag, and the optional updater with
// its digest sidecar.
#pragma once

#include "core/install/download.h"
#include "core/install/install_request.h"
#include "core/install/launcher_folder.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>

class QNetworkAccessManager;
class QUrl;

namespace jov {

inline constexpr qint64 DIGEST_PIECE_SIZE = 1048576;
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT { 30000 };

// The first line of the updater download failure; the installation page recognises the case
// by it.
inline constexpr char UPDATER_DOWNLOAD_FAILED_PREFIX[]
    = "Could not download the updater (jov-updater.exe).";

// The outcome texts when the updater could not be downloaded: going on without it, or the
// installation taken back (restored, or only attempted to be).
inline const QString UPDATER_SKIPPED_MESSAGE
    = QStringLiteral("Installation completed, but the updater (jov-updater.exe) could not be "
                     "downloaded.\nYou chose to continue without the updater.");
// A failure whose cause the program cannot name; one it can name is said by its cause.
inline const QString GENERIC_FAILURE_MESSAGE = QStringLiteral(
    "Installation failed due to an unexpected error.\nPlease try again.\nIf the problem "
    "persists, please copy the installation log and send it to the developer.");
inline const QString UPDATER_ABORT_RESTORED_MESSAGE = QStringLiteral(
    "Installation was aborted and the original app.asar was restored.\nThe updater "
    "(jov-updater.exe) could not be downloaded.\nIf you report this issue, please mention that "
    "the updater file was missing or unreachable.");
inline const QString UPDATER_ABORT_ATTEMPTED_MESSAGE = QStringLiteral(
    "Installation was aborted because the updater (jov-updater.exe) could not be downloaded.\n"
    "An attempt was made to restore the original app.asar.\nIf you report this issue, please "
    "mention that the updater file was missing or unreachable.");
// The first line of the ending of a stop during the updater step: the new build is in place,
// the updater is not; the installation page offers to keep the build or restore the backup.
inline constexpr char UPDATER_STEP_CANCELED_PREFIX[]
    = "Installation canceled during the updater download.";

// Progress bar values while the archive (0..70, or 0..60 without a length) and the updater
// (90..99) download. `total` is the announced length; 0 or less means none was announced.
int archive_download_progress(qint64 downloaded, qint64 total);
int updater_download_progress(qint64 downloaded, qint64 total);

// How a run ended; callers decide on this, the message beside it is for the user.
enum class InstallOutcome {
    installed,
    launcher_running, // refused before anything changed, or started again before the rename
    canceled, // stopped before the archive was replaced: nothing changed
    failed, // failed before the archive was replaced: nothing changed
    // The build is in place; the updater is not, because its download failed, was stopped, or
    // it could not be renamed into place. The backup of the earlier archive is there.
    updater_download_failed,
    updater_canceled,
    updater_install_failed,
};

// True for the endings after which the new build is in place.
bool archive_was_replaced(InstallOutcome outcome);

// Puts a run's backup back over the archive (a copy beside it, then one rename) and the record
// back to what it was before that run, journaled like every change of the archive. True when
// there was nothing to put back (no backup file) or it is back in place.
bool restore_archive_from_backup(const QString& asar_path, const std::optional<QString>& backup,
    const std::optional<nlohmann::json>& record_before = std::nullopt);

// The largest archive taken when the manifest announces no size: a body past it is stopped.
inline constexpr qint64 DEFAULT_ARCHIVE_SIZE_BOUND = qint64(4) << 30;

class InstallWorker : public QObject {
    Q_OBJECT
public:
    // `timeout` bounds connecting and every wait for data, not the whole transfer.
    InstallWorker(const QString& asar_path, const QString& download_url, const QString& build_id,
        bool auto_update, const QString& updater_url = QString(),
        std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT);
    ~InstallWorker() override;

    void set_details(const InstallDetails& details) { _details = details; }

    // Asks the run to stop at its next check point; returns at once. Safe from any thread.
    void stop();

    // This run's backup file; none when the run ended before the backup step. Read it after
    // `finished`.
    std::optional<QString> backup_path() const { return _backup_path; }
    // How the run ended. Read it after `finished`.
    InstallOutcome outcome() const { return _outcome; }
    // The record as it was before this run changed the archive (none: there was none); what
    // "restore the backup" puts back. Read it after `finished`.
    std::optional<nlohmann::json> record_before_run() const { return _record; }

    // Test seam: called on the worker thread when the run reaches a check point (after the
    // archive download = 9, after the backup = 13, after the updater download = 17), just
    // before the stop flag is tested there.
    using CheckPointHook = std::function<void(int step)>;
    void set_check_point_hook(CheckPointHook hook) { _check_point_hook = std::move(hook); }

    // Install from a file the player already has instead of downloading: it is copied beside
    // the archive while its SHA-256 is computed, then the run goes on as after a download.
    // The manifest's digest for the build is required (set_details).
    void set_source_file(const QString& path) { _source_file = path; }

    // The pause before each new attempt at a cut transfer (tests make it short).
    void set_retry_pause(RetryPause pause) { _retry_pause = std::move(pause); }

    // Why the run failed, read after `finished`: none after a success or an ending that is no
    // failure of a step (the launcher running, a rename refused), canceled after a stop.
    // failure_sentence() gives the sentence to show beside the fixed message.
    const NetFailure& failure() const { return _failure; }
    FailureCause failure_cause() const { return _failure.cause; }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int percent);
    // Bytes of the build's archive received so far, and the announced length (0: none).
    void archive_bytes(qint64 downloaded, qint64 total);
    void log(const QString& line);
    // The archive is this run's build from now on (said once, right after the rename).
    void archive_replaced();
    void finished(bool ok, const QString& message);

private:
    enum class Mapping { archive, updater };

    void _run_steps();
    void _cleanup_tmp();
    QByteArray _download_to(const QString& url, const QString& dest);
    QByteArray _download_no_progress(const QString& url, const QString& dest);
    QString _checked_digest(const QString& text, const QString& what);
    // The sentence to end with when the file at `path` may not become app.asar.
    std::optional<QString> _refused_archive(const QString& path);
    // Returns the SHA-256 of the bytes written, computed as they arrive.
    QByteArray _download(const QString& url, const QString& dest, Mapping mapping);
    void _check_point(int step);
    void _log_cause(const QString& cause);
    void _end(InstallOutcome outcome, const QString& message);
    void _unshare_kept_copies();
    void _remove_stale_temps();
    void _make_backup(const QString& backup_path);
    void _keep_original();
    void _rotate_backups(const QString& kept);
    void _start_asar_digest();
    QByteArray _current_asar_digest();
    void _end_asar_digest();
    bool _will_keep_original() const;
    void _take_kept_original_digest();
    // Whether `digest` (normalized) is a mod build's: one the catalogue names or one installed
    // here before, as the record says.
    bool _is_mod_build(const QString& digest) const;
    void _check_space(const QString& dest, qint64 announced);
    nlohmann::json _next_record() const;
    void _replace_archive();
    // Renames the finished temp file `tmp` onto `target` and forgets it. When the system says no,
    // the log gets the cause, the temp files go, and the fixed message to end with is returned:
    // `refused_message` when the user can do something about it, else `failed_message`. A stop
    // request while the target is held throws Canceled, the temp files gone.
    std::optional<QString> _replace_from_temp(std::optional<QString>& tmp, const QString& target,
        const QString& refused_message, const QString& failed_message);
    void _install_sidecar(const QString& updater_path, const QString& sidecar_path);

    QString _asar_path;
    LauncherFolder _folder;
    InstallOutcome _outcome = InstallOutcome::failed;
    LauncherFolder::Status _before; // the folder's state when the archive was about to change
    QString _backup_name;
    QString _download_url;
    QString _build_id;
    std::atomic_bool _stop { false };
    bool _auto_update;
    QString _updater_url;
    std::optional<QString> _tmp_path_asar;
    std::optional<QString> _tmp_path_updater;
    std::optional<QString> _backup_path;
    // The backup and the kept original made by this run are second names of app.asar's file.
    bool _backup_linked = false;
    bool _original_linked = false;
    InstallDetails _details;
    // The expected digest of the current download (64 hex digits), or empty.
    QString _expected_sha256;
    QByteArray _archive_sha256; // of the downloaded archive, hex
    std::optional<nlohmann::json> _record; // settled, before this run changed anything
    QString _original_sha256; // of the kept original, hex; empty when none is kept
    bool _original_digest_taken_later = false; // taken from the kept file, its record lost
    // The archive this run found is neither ours nor provably the launcher's own (no whole
    // archive, or a mod build's digest): its backup must stay.
    bool _current_unaccounted = false;
    // The digest of app.asar as the run found it, read beside the download when keeping the
    // original will need it: the first install hashes the launcher's own archive, which can be
    // larger than the build, and it need not wait for that afterwards.
    std::future<QByteArray> _asar_digest_job;
    std::atomic_bool _asar_digest_stop { false };
    qint64 _asar_digest_size = -1;
    QString _asar_digest_mtime;
    std::optional<QByteArray> _asar_digest;

    std::chrono::milliseconds _timeout;
    CheckPointHook _check_point_hook;
    QString _source_file;
    RetryPause _retry_pause = &default_retry_pause;
    NetFailure _failure;
    // Worker thread only: the manager of the current run and the transfer that runs.
    QNetworkAccessManager* _network = nullptr;
    Download* _transfer = nullptr;
};

} // namespace jov
