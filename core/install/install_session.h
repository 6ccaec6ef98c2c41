// One run from the chosen build (or the kept original) to its ending, the same for the wizard
// and for jov-cli: whether the build may go in at all, the checks before the launcher's files
// change (the run lock, the launcher closed, the folder's owner, the folder writable), the
// worker on its thread, a stop request, the two questions after the updater step, and one
// typed ending. The front ends only show what it says and answer its questions.
#pragma once

#include "core/catalogue/compatibility.h"
#include "core/install/install_request.h"
#include "core/install/install_worker.h"
#include "core/install/restore.h"
#include "core/install/run_ending.h"
#include "core/launcher/wine_launcher.h"
#include "core/worker_thread.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace jov {

class RunLock;

// Both front ends refuse a build known not to fit with these words.
inline const QString NOT_COMPATIBLE_TITLE = QStringLiteral("Not compatible");
inline const QString NOT_COMPATIBLE_TEXT
    = QStringLiteral("This mod version is not compatible with your installed RSI Launcher "
                     "version.\nPlease choose a compatible build (green) or possibly compatible "
                     "build (orange).");
// Only a build known not to fit is refused: an unknown or a possible fit is the player's call.
bool may_install(Compatibility status);

// What stands in the way of a run before anything is changed.
enum class ClaimOutcome {
    ready, // the run lock is held and nothing stands in the way
    lock_held, // another run works on this launcher
    lock_unavailable, // the lock file cannot be made in a folder this user can write
    launcher_running,
    run_state_unknown, // the process list cannot be read: only the player can say
    other_owner, // the folder belongs to another user
    needs_elevation, // the folder can only be written with administrator rights
};

// The text for a refusal (empty for `ready`); `run_state_unknown` has its question instead.
inline const QString LAUNCHER_RUNNING_TEXT
    = QStringLiteral("Please close RSI Launcher completely.\nInstallation can only start once "
                     "'RSI Launcher.exe' is no longer running.");
inline const QString RUN_STATE_UNKNOWN_TITLE = QStringLiteral("Is RSI Launcher closed?");
inline const QString RUN_STATE_UNKNOWN_TEXT
    = QStringLiteral("JOV Installer cannot tell whether RSI Launcher is running.");

inline const QString UPDATER_STOP_RESTORED_MESSAGE
    = QStringLiteral("Installation canceled and the original app.asar was restored.\nThe "
                     "updater (jov-updater.exe) was not installed.");
inline const QString UPDATER_STOP_NOT_RESTORED_MESSAGE = QStringLiteral(
    "Installation canceled, but the original app.asar could not be restored from the backup.\n"
    "The backup stays in the jov_backups folder beside app.asar.");

class InstallSession : public QObject {
    Q_OBJECT
public:
    explicit InstallSession(QObject* parent = nullptr);
    ~InstallSession() override;

    // The checks before a run, in their order. The lock is taken first and kept until
    // release_lock() or the session's end, so that no other run takes the backup or the
    // archive meanwhile. With `launcher_closed_confirmed` an unknown run state is the
    // player's word that it is closed. This one asks whether the launcher runs itself, which
    // may take seconds (tasklist): for the command line, which has no window to keep alive.
    ClaimOutcome claim(
        const QString& asar_path, bool with_updater, bool launcher_closed_confirmed = false);
    // The same checks with the run state asked beforehand (by a RunStateCheck on a worker):
    // nothing here waits for another program.
    ClaimOutcome claim_with_run_state(const QString& asar_path, bool with_updater,
        LauncherRunState run_state, bool launcher_closed_confirmed = false);
    // Only the first check: the run lock (ready, lock_held or lock_unavailable).
    ClaimOutcome take_lock(const QString& asar_path);
    // The refusal's text for the last claim (empty when ready).
    QString claim_text() const { return _claim_text; }
    void release_lock();
    bool holds_lock() const { return _lock != nullptr; }

    // Starts the worker for `request`; a run of an earlier start that is still winding down is
    // asked to stop and no longer speaks.
    void start(const InstallRequest& request);
    // Puts the kept original back (after the same claim as an installation, without the
    // updater). A restore is one copy and one rename: it is not stopped halfway.
    void start_restore(const QString& asar_path);
    // A stop request (Cancel, Escape, the close button, Ctrl+C): once per run, said in the log.
    // It does nothing after the run has ended, and nothing to a restore.
    void stop();
    // Leaving the run without a cancel request (the page left backwards): the worker stops at
    // its next check point and its ending still arrives.
    void stop_quietly();

    // The question that is open; the answer goes to answer().
    std::optional<SessionQuestion> question() const { return _question; }
    // Why the question is asked: the worker's fixed message for the updater step.
    QString question_text() const { return _worker_message; }
    // The updater was downloaded, and only putting it in place failed.
    bool updater_downloaded() const;
    // Yes keeps the new build; no puts the backup back on a thread and ends afterwards.
    void answer(bool yes);

    bool is_running() const;
    // The run is a restore, or a step that is not stopped halfway (the backup put back).
    bool is_putting_back() const;
    bool stop_requested() const { return _stop_requested; }
    // The archive has been replaced by this run's build: from here a stop ends in the
    // keep-or-restore question, not in "nothing changed". Follows the worker as it goes.
    bool archive_replaced() const { return _archive_replaced; }
    bool has_ended() const { return _ended; }
    // The ending, once has_ended().
    const RunEnding& ending() const { return _ending; }
    SessionOutcome outcome() const { return _ending.outcome; }
    bool success() const { return _ending.success(); }
    QString message() const { return _ending.message; }
    InstallWorker* worker() const { return _run ? _run->worker() : nullptr; }

Q_SIGNALS:
    void progress(int percent);
    void archive_bytes(qint64 downloaded, qint64 total);
    void log(const QString& line);
    // The worker has ended and the player must answer `question` (see question()).
    void question_asked(SessionQuestion question);
    // The backup is being put back after a "no"; the run ends when it is done.
    void restoring_backup();
    void ended(jov::SessionOutcome outcome);

private:
    // The worker's `ok` is not needed: its outcome says more.
    void _on_worker_finished(bool ok, const QString& message);
    void _on_restore_finished(RestoreOutcome outcome, const QString& message);
    void _end(SessionOutcome outcome, DiskChange changed, const QString& message);
    void _reset(RunKind kind, const QString& asar_path);
    void _restore_backup();

    using InstallRun = WorkerThread<InstallWorker>;
    // Declared first: it goes after the runs.
    std::unique_ptr<RunLock> _lock;
    QString _claim_text;
    QString _asar_path;
    std::unique_ptr<InstallRun> _run;
    std::vector<std::unique_ptr<InstallRun>> _winding_down;
    std::unique_ptr<WorkerThread<BackupRestoreWorker>> _backup_restore_run;
    std::unique_ptr<WorkerThread<RestoreWorker>> _restore_run;
    std::optional<SessionQuestion> _question;
    QString _worker_message;
    bool _stop_requested = false;
    bool _worker_done = false;
    bool _archive_replaced = false;
    bool _ended = false;
    RunEnding _ending;
};

} // namespace jov
