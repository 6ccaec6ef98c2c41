// One installation of a mod build, run on a thread of its own: download beside the archive,
// one backup, one-step replacement, the update-suppress flag, and the optional updater with
// its digest sidecar.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class QEventLoop;
class QNetworkAccessManager;
class QUrl;

namespace jov {

inline constexpr qint64 DOWNLOAD_PIECE_SIZE = 262144;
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

// Code is fetched over https only; plain http is accepted for a loopback host (127.0.0.0/8,
// ::1, localhost), which development and the tests use.
bool is_allowed_download_address(const QUrl& url);

// Puts a run's backup back over the archive: a copy beside it, then one rename. True when there
// was nothing to put back (no backup file) or it is back in place.
bool restore_archive_from_backup(const QString& asar_path, const std::optional<QString>& backup);

class InstallWorker : public QObject {
    Q_OBJECT
public:
    // `timeout` bounds connecting and every wait for data, not the whole transfer.
    InstallWorker(const QString& asar_path, const QString& download_url, const QString& build_id,
        bool auto_update, const QString& updater_url = QString(),
        std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT);
    ~InstallWorker() override;

    // Asks the run to stop at its next check point; returns at once. Safe from any thread.
    void stop();

    // This run's backup file; none when the run ended before the backup step. Read it after
    // `finished`.
    std::optional<QString> backup_path() const { return _backup_path; }

    // Test seam: called on the worker thread when the run reaches a check point (after the
    // archive download = 9, after the backup = 13, after the updater download = 17), just
    // before the stop flag is tested there.
    using CheckPointHook = std::function<void(int step)>;
    void set_check_point_hook(CheckPointHook hook) { _check_point_hook = std::move(hook); }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int percent);
    // Bytes of the build's archive received so far, and the announced length (0: none).
    void archive_bytes(qint64 downloaded, qint64 total);
    void log(const QString& line);
    void finished(bool ok, const QString& message);

private:
    enum class Mapping { archive, updater };

    void _run_steps();
    void _cleanup_tmp();
    void _download_to(const QString& url, const QString& dest);
    void _download_no_progress(const QString& url, const QString& dest);
    void _download(const QString& url, const QString& dest, Mapping mapping);
    void _check_point(int step);
    void _log_cause(const QString& cause);
    void _remove_stale_temps(const QString& folder);
    void _install_sidecar(const QString& updater_path, const QString& sidecar_path);

    QString _asar_path;
    QString _download_url;
    QString _build_id;
    std::atomic_bool _stop { false };
    bool _auto_update;
    QString _updater_url;
    std::optional<QString> _tmp_path_asar;
    std::optional<QString> _tmp_path_updater;
    std::optional<QString> _backup_path;

    std::chrono::milliseconds _timeout;
    CheckPointHook _check_point_hook;
    // Worker thread only: the manager of the current run and the loop a download waits in.
    QNetworkAccessManager* _network = nullptr;
    QEventLoop* _wait_loop = nullptr;
};

} // namespace jov
