// Page 3: runs one installation with progress, log, cancel and the updater-failure choice, or
// puts the kept original back when the build page asked for that.
#pragma once

#include "core/install/install_session.h"
#include "core/install/install_worker.h"
#include "core/install/restore.h"
#include "core/launcher/run_state_check.h"

#include <QPointer>
#include <QPushButton>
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
    // The program is asked to end: the run stops at its next safe point without a question, a
    // build in place is kept without the updater, and the window closes once the run has ended.
    void end_on_request();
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

    // Adds a line to the page's log and to the run's log file.
    void append_log(const QString& line);

private:
    // Where this visit of the page is; one transition function moves it on.
    enum class Stage {
        checking, // the lock and the run-state check, before anything runs
        running, // the install or restore runs
        stopping, // a stop was requested; the run winds down
        asking, // the question after the updater step is open
        putting_back, // the backup goes back after a "no"; not stopped halfway
        ended, // the session's ending is in
    };
    void _enter(Stage stage);

    void _start_worker();
    void _schedule_back();
    bool _user_confirms_launcher_closed();
    // The box before an elevated restart, and the restart; false when it did not happen.
    bool _restart_elevated();
    void _schedule_reject();
    void _on_question(SessionQuestion question);
    void _on_ended();
    void _show_putting_back();
    void _keep_back_disabled_while_running();
    // True when the lock is held (or not needed); else the refusal has been shown.
    bool _take_run_lock(const QString& asar_path);
    void _show_ending(const RunEnding& ending);
    void _mark_progress(bool ok);
    void _release_run_lock();
    // The rest of the page's start once it is known whether the launcher runs.
    void _refuse(const QString& title);
    void _on_run_state(LauncherRunState state);
    // The session's checks in their order, with the run-state answer in; each refusal is said
    // here. True when the run may start.
    bool _claimed(LauncherRunState state);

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
    Stage _stage = Stage::checking;
    int _value_before_putting_back = 0;
    // This visit puts the kept original back instead of installing a build.
    bool _restoring = false;
    // The window was closed during a step that is not stopped halfway: it closes once the step
    // has ended.
    bool _close_when_done = false;
    bool _ending_on_request = false;
    // The yes button of the question that is open, if any.
    QPointer<QPushButton> _open_yes;
    QPointer<QMessageBox> _stop_question;
};

} // namespace jov
