// Page 3: runs one installation with progress, log, cancel and the updater-failure choice, or
// puts the kept original back when the build page asked for that.
#pragma once

#include "core/install/install_worker.h"
#include "core/install/restore.h"
#include "core/worker_thread.h"

#include <QPointer>
#include <QWizardPage>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace jov {

class RunLock;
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
    // are still untouched, then stops.
    void ask_to_stop();
    void request_abort();
    void copy_log();

    QLabel* summary = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log_box = nullptr;
    QPushButton* copy_btn = nullptr;

    InstallWorker* worker() const { return _run ? _run->worker() : nullptr; }
    // Whether this visit puts the kept original back instead of installing a build.
    bool is_restoring() const { return _restoring; }
    // Whether this page holds the launcher's run lock.
    bool holds_run_lock() const { return _run_lock != nullptr; }

public Q_SLOTS:
    void _append_log(const QString& line);
    void _on_finished(bool success, const QString& msg);

private:
    void _start_worker();
    void _start_restore(const QString& asar_path);
    void _schedule_back();
    bool _user_confirms_launcher_closed();
    void _schedule_reject();
    void _release_worker();
    // Puts this run's backup back on a worker (the page shows it is busy meanwhile), then
    // calls `then` with whether it is back.
    void _restore_backup_then(std::function<void(bool restored)> then);
    // The choice after a stop in the updater step: true to keep the new build.
    bool _keep_build_after_updater_cancel();
    void _end_updater_cancel(
        bool success, const QString& msg, const std::optional<InstallOutcome>& outcome);
    void _keep_back_disabled_while_running();
    // Empty when the lock is held (or not needed); else why the run may not go on.
    QString _take_run_lock(const QString& asar_path);
    void _show_ending(
        bool success, const QString& msg, const std::optional<InstallOutcome>& outcome);
    void _mark_progress(bool ok);
    bool _backup_restored = false; // "Restore the backup" after a stop in the updater step
    void _release_run_lock();

    WizardState& _state;
    // Held from the first attempt into a launcher until the wizard goes away, so that a second
    // run cannot take its backup or archive meanwhile. Declared first: it goes after the runs.
    std::unique_ptr<RunLock> _run_lock;
    using InstallRun = WorkerThread<InstallWorker>;
    std::unique_ptr<InstallRun> _run;
    // Runs of earlier attempts that were asked to stop and have not ended yet.
    std::vector<std::unique_ptr<InstallRun>> _winding_down;
    // A restore is one copy and one rename: it is not stopped halfway.
    std::unique_ptr<WorkerThread<RestoreWorker>> _restore_run;
    // The backup put back after an abort once the archive was replaced.
    std::unique_ptr<WorkerThread<BackupRestoreWorker>> _backup_restore_run;
    bool _putting_back = false; // until the page has heard how the backup restore ended
    bool _restoring = false;
    bool _done = false;
    bool _aborting = false;
    bool _aborted_by_user = false;
    QPointer<QMessageBox> _stop_question;
};

} // namespace jov
