// Page 3: runs one installation with progress, log, cancel and the updater-failure choice.
#pragma once

#include <QPointer>
#include <QWizardPage>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace jov {

class InstallWorker;

class InstallPage : public QWizardPage {
    Q_OBJECT
public:
    InstallPage();
    ~InstallPage() override;

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;
    void cleanupPage() override;

    bool is_running() const;
    void request_abort();
    void copy_log();

    QLabel* summary = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log_box = nullptr;
    QPushButton* copy_btn = nullptr;

    InstallWorker* worker() const { return _worker; }

public Q_SLOTS:
    void _append_log(const QString& line);
    void _on_finished(bool success, const QString& msg);

private:
    void _start_worker();
    void _schedule_back();
    void _schedule_reject();
    void _release_worker();
    bool _restore_backup();
    void _keep_back_disabled_while_running();

    QPointer<QThread> _thread;
    InstallWorker* _worker = nullptr;
    bool _done = false;
    bool _aborting = false;
    bool _aborted_by_user = false;
};

} // namespace jov
