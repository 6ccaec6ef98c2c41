/*
 * Takes one installation or restore from the claim to a single ending. claim takes the folder's
 * lock and checks the launcher and the rights; start or start_restore then runs a worker on its
 * own thread. The worker's finished signal leads either straight to _end or to a question, which
 * answer settles by keeping the build or by putting the backup back. Both paths fill the same
 * _ending, and the ended signal follows once it is complete.
 */
#include "core/install/install_session.h"

#include "core/install/elevation.h"
#include "core/install/run_lock.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"

#include <QDir>
#include <QFileInfo>

namespace jov {

bool may_install(Compatibility status)
{
    return status != Compatibility::bad;
}

InstallSession::InstallSession(QObject* parent)
    : QObject(parent)
{ }

// The runs' owners stop and wait for their threads.
InstallSession::~InstallSession() = default;

// The lock is taken again in claim_with_run_state; that second call finds this session's own lock
// for the folder and passes.
ClaimOutcome InstallSession::claim(
    const QString& asar_path, bool with_updater, bool launcher_closed_confirmed)
{
    // The lock first: the run state is only worth asking once no other run can start.
    if (const ClaimOutcome locked = take_lock(asar_path); locked != ClaimOutcome::ready)
        return locked;
    return claim_with_run_state(
        asar_path, with_updater, launcher_run_state(asar_path), launcher_closed_confirmed);
}

// Checks run from lock to launcher to ownership to rights, and the first obstacle is returned. The
// player's confirmation counts only for an unknown run state, not for a launcher seen running. A
// refusal after the lock step keeps the lock; needs_elevation comes with an empty _claim_text.
ClaimOutcome InstallSession::claim_with_run_state(const QString& asar_path, bool with_updater,
    LauncherRunState run_state, bool launcher_closed_confirmed)
{
    if (const ClaimOutcome locked = take_lock(asar_path); locked != ClaimOutcome::ready)
        return locked;
    switch (run_state) {
    case LauncherRunState::running:
        _claim_text = LAUNCHER_RUNNING_TEXT;
        return ClaimOutcome::launcher_running;
    case LauncherRunState::unknown:
        if (!launcher_closed_confirmed) {
            _claim_text = RUN_STATE_UNKNOWN_TEXT;
            return ClaimOutcome::run_state_unknown;
        }
        break;
    case LauncherRunState::not_running:
        break;
    }
    // A folder another user owns (root's, after a "sudo wine") is named as such: no restart
    // with other rights is what the player wants there.
    if (const std::optional<QString> owner
        = install_location_other_owner(asar_path, with_updater)) {
        _claim_text = other_owner_message(
            *owner, QDir::toNativeSeparators(QFileInfo(asar_path).absolutePath()));
        return ClaimOutcome::other_owner;
    }
    // What to do about it differs: the wizard restarts itself, the command line cannot.
    if (install_requires_admin_elevation(asar_path, with_updater))
        return ClaimOutcome::needs_elevation;
    return ClaimOutcome::ready;
}

ClaimOutcome InstallSession::take_lock(const QString& asar_path)
{
    // Cleared on each claim, so the text of an earlier refusal cannot be shown for this one.
    _claim_text.clear();
    // Without a path there is nothing to guard; the worker reports the missing path.
    if (asar_path.isEmpty())
        return ClaimOutcome::ready;
    const QString folder = QFileInfo(asar_path).absolutePath();
    // Claiming the same folder again keeps the lock already held. Releasing and retaking it would
    // give another run a moment to slip in.
    if (_lock && _lock->folder() == folder)
        return ClaimOutcome::ready;
    // The lock of the previous folder goes first, so the session holds one lock at most.
    _lock.reset();
    RunLock::Outcome locked = RunLock::Outcome::unavailable;
    QString error;
    _lock = RunLock::acquire(folder, &locked, &error);
    if (locked == RunLock::Outcome::held_by_other_run) {
        _claim_text = run_lock_held_message(folder);
        return ClaimOutcome::lock_held;
    }
    // A folder we cannot write has no lock file; the rights check speaks for it. In one we
    // can, a lock that cannot be taken (left by another user) refuses the run.
    if (locked == RunLock::Outcome::unavailable && install_location_writable(asar_path, false)) {
        _claim_text = run_lock_unavailable_message(folder, error);
        return ClaimOutcome::lock_unavailable;
    }
    return ClaimOutcome::ready;
}

void InstallSession::release_lock()
{
    _lock.reset();
}

// Prepares the shared state for the next run. Every flag must be cleared here: a leftover
// _worker_done or _ended would make is_running or is_putting_back answer for the run before.
void InstallSession::_reset(RunKind kind, const QString& asar_path)
{
    if (_run && _run->is_running()) {
        // Still winding down: it goes once its thread is done; its signals no longer count.
        _run->worker()->stop();
        // The raw pointer serves only as a key for finding the entry again. Moving the unique_ptr
        // into the list leaves the object's address unchanged, so the comparison still holds when
        // the thread finishes.
        InstallRun* key = _run.get();
        connect(_run->thread(), &QThread::finished, this, [this, key] {
            std::erase_if(_winding_down, [key](const auto& run) { return run.get() == key; });
        });
        _winding_down.push_back(std::move(_run));
    }
    _run.reset();
    _asar_path = asar_path;
    _question.reset();
    _worker_message.clear();
    _stop_requested = false;
    _worker_done = false;
    _archive_replaced = false;
    _ended = false;
    _ending = RunEnding {};
    _ending.kind = kind;
}

// The worker gets its details and source file, and all signals are connected, before the thread
// starts, so no early signal is missed.
void InstallSession::start(const InstallRequest& request)
{
    _reset(RunKind::install, request.asar_path);
    auto* worker = new InstallWorker(request.asar_path, request.download_url, request.build_id,
        request.auto_update, request.updater_url);
    worker->set_details(request.details);
    if (!request.source_file.isEmpty())
        worker->set_source_file(QDir::fromNativeSeparators(request.source_file));
    _run = std::make_unique<InstallRun>(worker, &InstallWorker::run, &InstallWorker::finished);
    // Each connection checks that the sender is still this session's worker: a worker of an
    // earlier start that is still winding down must not speak for the new one.
    connect(worker, &InstallWorker::progress, this, [this, worker](int value) {
        if (worker == this->worker())
            Q_EMIT progress(value);
    });
    connect(worker, &InstallWorker::archive_bytes, this,
        [this, worker](qint64 downloaded, qint64 total) {
            if (worker == this->worker())
                Q_EMIT archive_bytes(downloaded, total);
        });
    connect(worker, &InstallWorker::log, this, [this, worker](const QString& line) {
        if (worker == this->worker())
            Q_EMIT log(line);
    });
    connect(worker, &InstallWorker::archive_replaced, this, [this, worker] {
        if (worker == this->worker())
            _archive_replaced = true;
    });
    connect(worker, &InstallWorker::finished, this, [this, worker](bool ok, const QString& msg) {
        if (worker == this->worker())
            _on_worker_finished(ok, msg);
    });
    _run->start();
}

void InstallSession::start_restore(const QString& asar_path)
{
    _reset(RunKind::restore, asar_path);
    _restore_run = std::make_unique<WorkerThread<RestoreWorker>>(
        new RestoreWorker(QDir::fromNativeSeparators(asar_path)), &RestoreWorker::run,
        &RestoreWorker::finished);
    RestoreWorker* worker = _restore_run->worker();
    connect(worker, &RestoreWorker::log, this, &InstallSession::log);
    // The bool is ignored because outcome() says more: nothing to restore, a refusal and a running
    // launcher are told apart from a failure.
    connect(worker, &RestoreWorker::finished, this, [this, worker](bool, const QString& message) {
        _on_restore_finished(worker->outcome(), message);
    });
    _restore_run->start();
}

// Only asks the worker to stop; the ending comes later through its finished signal. A repeated
// request, one after the worker is done, or one during a restore does nothing.
void InstallSession::stop()
{
    if (!_run || _worker_done || _stop_requested || _ending.kind == RunKind::restore)
        return;
    _stop_requested = true;
    Q_EMIT log(QString());
    Q_EMIT log(QStringLiteral("Cancel requested…"));
    _run->worker()->stop();
}

// Stops without log lines and without setting _stop_requested, so the ending does not report a
// stop asked for by the player.
void InstallSession::stop_quietly()
{
    if (_run && !_worker_done && _ending.kind == RunKind::install)
        _run->worker()->stop();
}

// False while a question is open: the worker is done then, and nothing runs until the answer.
bool InstallSession::is_running() const
{
    return (_run && !_worker_done && _run->is_running()) || is_putting_back();
}

// _end sets _ended before it emits, so a slot on ended already gets false here although the thread
// may still be finishing.
bool InstallSession::is_putting_back() const
{
    return !_ended
        && ((_backup_restore_run && _backup_restore_run->is_running())
            || (_ending.kind == RunKind::restore && _restore_run && _restore_run->is_running()));
}

// A failed updater installation implies that its download had succeeded. The answer holds until
// the next start resets the run.
bool InstallSession::updater_downloaded() const
{
    return _run && _worker_done
        && _run->worker()->outcome() == InstallOutcome::updater_install_failed;
}

void InstallSession::_on_restore_finished(RestoreOutcome outcome, const QString& message)
{
    switch (outcome) {
    case RestoreOutcome::restored:
        _end(SessionOutcome::restored, DiskChange::restored, message);
        return;
    case RestoreOutcome::nothing_to_restore:
        _end(SessionOutcome::nothing_to_restore, DiskChange::nothing, message);
        return;
    case RestoreOutcome::launcher_running:
        _end(SessionOutcome::launcher_running, DiskChange::nothing, message);
        return;
    case RestoreOutcome::refused:
        _end(SessionOutcome::restore_refused, DiskChange::nothing, message);
        return;
    case RestoreOutcome::failed:
        break;
    }
    _end(SessionOutcome::failed, DiskChange::nothing, message);
}

void InstallSession::_on_worker_finished(bool, const QString& message)
{
    _worker_done = true;
    _worker_message = message;
    InstallWorker* worker = _run->worker();
    const InstallOutcome ending = worker->outcome();
    // Set here as well as in _end, because the branches that ask a question return without an
    // ending.
    _ending.stop_requested = _stop_requested;
    switch (ending) {
    case InstallOutcome::installed:
        _end(SessionOutcome::installed, DiskChange::archive_replaced, message);
        return;
    case InstallOutcome::updater_download_failed:
    case InstallOutcome::updater_install_failed:
        // The build is in place; going on without the updater is the player's call.
        _ending.cause = worker->failure().cause;
        // Stored before the signal, so a slot that calls answer at once finds the question open.
        _question = SessionQuestion::continue_without_updater;
        Q_EMIT question_asked(*_question);
        return;
    case InstallOutcome::updater_canceled:
        _question = SessionQuestion::keep_build_after_stop;
        Q_EMIT question_asked(*_question);
        return;
    case InstallOutcome::canceled:
        _ending.cause = FailureCause::canceled;
        _end(SessionOutcome::canceled, DiskChange::nothing, message);
        return;
    case InstallOutcome::launcher_running:
        _end(SessionOutcome::launcher_running, DiskChange::nothing, message);
        return;
    case InstallOutcome::failed:
        break;
    }
    // Why, in one plain sentence beside the fixed message, where the run knows it; the
    // damaged-download message says it already. A cause the run can name is no unexpected
    // error: then it comes first, in place of the message for causes nobody can name.
    const NetFailure& failure = worker->failure();
    _ending.cause = failure.cause;
    QString said = message;
    // Causes listed here add no sentence; any other cause reaches default. With the generic
    // message the sentence is joined to "Installation failed. "; with a specific message it goes
    // into reason, and RunEnding::text shows it as a second paragraph.
    switch (failure.cause) {
    case FailureCause::none:
    case FailureCause::canceled:
    case FailureCause::other:
    case FailureCause::digest_mismatch:
    case FailureCause::size_mismatch:
    case FailureCause::web_page:
    case FailureCause::not_archive:
        break;
    default:
        if (message == GENERIC_FAILURE_MESSAGE)
            said = QStringLiteral("Installation failed. ") + failure_sentence(failure);
        else
            _ending.reason = failure_sentence(failure);
        break;
    }
    _end(SessionOutcome::failed, DiskChange::nothing, said);
}

// Yes keeps the build for both questions but ends differently: going on without the updater gives
// installed_without_updater and the skipped message, keeping after a stop gives
// kept_without_updater and the worker's own message. No puts the backup back in both cases.
void InstallSession::answer(bool yes)
{
    if (!_question)
        return;
    // Copied before the reset, which also makes a second answer to the same question do nothing.
    const SessionQuestion asked = *_question;
    _question.reset();
    _ending.answered = asked;
    if (yes) {
        _end(asked == SessionQuestion::continue_without_updater
                ? SessionOutcome::installed_without_updater
                : SessionOutcome::kept_without_updater,
            DiskChange::archive_replaced_without_updater,
            asked == SessionQuestion::continue_without_updater ? UPDATER_SKIPPED_MESSAGE
                                                               : _worker_message);
        return;
    }
    _restore_backup();
}

void InstallSession::_restore_backup()
{
    // A copy of the whole archive and a rename, off the caller's thread; it is not stopped
    // halfway, so closing waits until the archive is whole again.
    const bool after_stop = _ending.answered == SessionQuestion::keep_build_after_stop;
    Q_EMIT log(QStringLiteral("Putting the previous app.asar back from the backup…"));
    Q_EMIT restoring_backup();
    // The backup's path and the earlier record come from the finished install worker, so _run must
    // still exist here.
    _backup_restore_run = std::make_unique<WorkerThread<BackupRestoreWorker>>(
        new BackupRestoreWorker(
            _asar_path, _run->worker()->backup_path(), _run->worker()->record_before_run()),
        &BackupRestoreWorker::run, &BackupRestoreWorker::finished);
    connect(_backup_restore_run->worker(), &BackupRestoreWorker::finished, this,
        [this, after_stop](bool restored) {
            Q_EMIT log(restored ? QStringLiteral("The previous app.asar is back in place.")
                                : QStringLiteral("The previous app.asar could not be put back."));
            const SessionOutcome outcome
                = restored ? SessionOutcome::backup_restored : SessionOutcome::backup_not_restored;
            // When the backup could not be put back, the ending still reports the new build as in
            // place without its updater.
            const DiskChange changed
                = restored ? DiskChange::restored : DiskChange::archive_replaced_without_updater;
            if (after_stop)
                _end(outcome, changed,
                    restored ? UPDATER_STOP_RESTORED_MESSAGE : UPDATER_STOP_NOT_RESTORED_MESSAGE);
            else
                _end(outcome, changed,
                    restored ? UPDATER_ABORT_RESTORED_MESSAGE : UPDATER_ABORT_ATTEMPTED_MESSAGE);
        });
    _backup_restore_run->start();
}

// Emits last, so a slot on ended reads a complete _ending.
void InstallSession::_end(SessionOutcome outcome, DiskChange changed, const QString& message)
{
    _ended = true;
    _ending.outcome = outcome;
    _ending.changed = changed;
    _ending.message = message;
    _ending.stop_requested = _stop_requested;
    Q_EMIT ended(outcome);
}

// Success means the requested result is there. A backup put back after a declined question is no
// success, although the archive is whole; only a restore that was itself the request counts.
bool RunEnding::success() const
{
    switch (outcome) {
    case SessionOutcome::installed:
    case SessionOutcome::installed_without_updater:
    case SessionOutcome::kept_without_updater:
    case SessionOutcome::restored:
        return true;
    case SessionOutcome::canceled:
    case SessionOutcome::failed:
    case SessionOutcome::launcher_running:
    case SessionOutcome::backup_restored:
    case SessionOutcome::backup_not_restored:
    case SessionOutcome::nothing_to_restore:
    case SessionOutcome::restore_refused:
        break;
    }
    return false;
}

QString RunEnding::text() const
{
    return reason.isEmpty() ? message : message + QStringLiteral("\n\n") + reason;
}

} // namespace jov
