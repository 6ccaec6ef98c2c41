// Page 3: runs one installation with progress, log, cancel and the updater-failure choice, or
// puts the kept original back when the build page asked for that.
#pragma once

#include "core/install/install_session.h"
#include "core/install/install_worker.h"
#include "core/install/restore.h"
#include "core/launcher/run_state_check.h"
#include "core/worker_thread.h"

#include <QPointer>
#include <QWizardPage>

#include <memory>

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace jov {

class WizardState;

class InstallPage : public QWizardPage {
    Q_OBJECT
public:
    explicit InstallPage(WizardState& state);
    ~InstallPage() override;

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;
    void cleanupPage() override;

    bool is_running() const;
    // Cancel, Escape or the close button during a run: asks once while the launcher's files
    // are still untouched, then stops. During a restore the window closes once it is done.
    void ask_to_stop();
    void request_abort();
    void copy_log();

    InstallWorker* worker() const { return _session.worker(); }
    // Whether this visit puts the kept original back instead of installing a build.
    bool is_restoring() const { return _restoring; }
    // Whether this page holds the launcher's run lock.
    bool holds_run_lock() const { return _session.holds_lock(); }
    // The run waits for the answer whether the launcher runs (asked off the window's thread).
    bool is_checking_run_state() const { return _run_state_query.busy(); }
    // The check's thread still exists (a dropped answer is still on its way).
    bool run_state_thread_running() const { return _run_state_query.check_running(); }

public Q_SLOTS:
    void _append_log(const QString& line);
    void _on_finished(bool success, const QString& msg);

private:
    void _start_worker();
    void _start_restore(const QString& asar_path);
    void _schedule_back();
    bool _user_confirms_launcher_closed();
    // The box before an elevated restart, and the restart; false when it did not happen.
    bool _restart_elevated();
    void _schedule_reject();
    void _on_question(SessionQuestion question);
    void _on_ended(SessionOutcome outcome);
    void _show_putting_back();
    void _end_updater_cancel(
        bool success, const QString& msg, const std::optional<InstallOutcome>& outcome);
    void _keep_back_disabled_while_running();
    // True when the lock is held (or not needed); else the refusal has been shown.
    bool _take_run_lock(const QString& asar_path);
    void _show_ending(
        bool success, const QString& msg, const std::optional<InstallOutcome>& outcome);
    void _mark_progress(bool ok);
    void _release_run_lock();
    // The rest of the page's start once it is known whether the launcher runs.
    void _refuse(const QString& title);
    void _on_run_state(LauncherRunState state);
    void _go_on_restoring(LauncherRunState state);
    void _go_on_installing(LauncherRunState state);

    WizardState& _state;
    QLabel* _summary = nullptr;
    QProgressBar* _progress = nullptr;
    QPlainTextEdit* _log_box = nullptr;
    QPushButton* _copy_btn = nullptr;
    // The run's sequence and decisions; it holds the launcher's run lock from the first
    // attempt until the wizard goes away, so that a second run cannot take its backup or
    // archive meanwhile.
    InstallSession _session;
    RunStateQuery _run_state_query;
    // A restore is one copy and one rename: it is not stopped halfway.
    std::unique_ptr<WorkerThread<RestoreWorker>> _restore_run;
    bool _backup_restored = false; // "Restore the backup" after a stop in the updater step
    bool _putting_back = false; // until the page has heard how the backup restore ended
    int _value_before_putting_back = 0;
    bool _restoring = false;
    bool _done = false;
    bool _aborting = false;
    bool _aborted_by_user = false;
    // The window was closed during a step that is not stopped halfway: it closes once the step
    // has ended.
    bool _close_when_done = false;
    QPointer<QMessageBox> _stop_question;
};

} // namespace jov
