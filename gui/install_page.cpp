#include "gui/install_page.h"

#include "core/install/elevation.h"
#include "core/install/install_worker.h"
#include "core/install/run_lock.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/run_log.h"
#include "core/wizard_state.h"
#include "gui/elevation_flow.h"
#include "platform/files/file_ops.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

namespace jov {

namespace {

constexpr int MAX_LOG_LINES = 2000;
// Past this value the archive has been replaced (the worker's progress curve).
constexpr int REPLACED_PROGRESS = 90;

void set_buttons(QWizard* w, bool back, bool next, bool finish, bool cancel)
{
    if (!w)
        return;
    const std::pair<QWizard::WizardButton, bool> states[] = {
        { QWizard::BackButton, back },
        { QWizard::NextButton, next },
        { QWizard::FinishButton, finish },
        { QWizard::CancelButton, cancel },
    };
    for (const auto& [which, enabled] : states) {
        if (QAbstractButton* b = w->button(which))
            b->setEnabled(enabled);
    }
}

} // namespace

InstallPage::InstallPage(WizardState& state)
    : _state(state)
{
    setTitle(QStringLiteral("Installation"));
    setSubTitle(QStringLiteral("The installation will now be performed."));

    summary = new QLabel(QStringLiteral("—"));
    summary->setWordWrap(true);
    // Names in the summary come from the catalogue: never read as markup.
    summary->setTextFormat(Qt::PlainText);
    progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setAccessibleName(QStringLiteral("Installation progress"));
    log_box = new QPlainTextEdit;
    log_box->setReadOnly(true);
    log_box->setMaximumBlockCount(MAX_LOG_LINES);
    log_box->setAccessibleName(QStringLiteral("Installation log"));
    log_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    copy_btn = new QPushButton(QStringLiteral("Copy Log"));
    connect(copy_btn, &QPushButton::clicked, this, &InstallPage::copy_log);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(progress);
    layout->addWidget(log_box, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(copy_btn);
    layout->addLayout(row);
}

// The runs' owners stop and wait for their threads.
InstallPage::~InstallPage() = default;

void InstallPage::_release_worker()
{
    if (!_run)
        return;
    std::unique_ptr<InstallRun> old = std::move(_run);
    if (!old->is_running())
        return;
    // Still winding down: it goes once its thread is done; its signals no longer count.
    old->worker()->stop();
    InstallRun* key = old.get();
    connect(old->thread(), &QThread::finished, this, [this, key] {
        std::erase_if(_winding_down, [key](const auto& run) { return run.get() == key; });
    });
    _winding_down.push_back(std::move(old));
}

bool InstallPage::isComplete() const
{
    return _done && !_putting_back;
}

bool InstallPage::validatePage()
{
    return _done;
}

void InstallPage::cleanupPage()
{
    if (_run && !_done)
        _run->worker()->stop();
    QWizardPage::cleanupPage();
}

bool InstallPage::_user_confirms_launcher_closed()
{
    // The process list could not be read (a /proc hidden from us): only the user can tell.
    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Is RSI Launcher closed?"));
    box.setText(QStringLiteral("JOV Installer cannot tell whether RSI Launcher is running.\n\n"
                               "Please close RSI Launcher completely, then confirm to install."));
    QPushButton* closed
        = box.addButton(QStringLiteral("RSI Launcher is closed"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == closed;
}

bool InstallPage::is_running() const
{
    return (!_done
               && ((_run && _run->is_running()) || (_restore_run && _restore_run->is_running())))
        || _putting_back;
}

void InstallPage::_schedule_back()
{
    QTimer::singleShot(0, this, [this] {
        if (QWizard* w = wizard())
            w->back();
    });
}

void InstallPage::_schedule_reject()
{
    QTimer::singleShot(0, this, [this] {
        if (QWizard* w = wizard())
            w->reject();
    });
}

void InstallPage::_keep_back_disabled_while_running()
{
    // The wizard re-enables Back after it has set the page up; a run that is left
    // backwards would carry on unseen, so Back stays off until the run has reported.
    QTimer::singleShot(0, this, [this] {
        if (!_done && (_run || _restore_run)) {
            if (QWizard* w = wizard(); w && w->currentPage() == this)
                if (QAbstractButton* b = w->button(QWizard::BackButton))
                    b->setEnabled(false);
        }
    });
}

void InstallPage::initializePage()
{
    _done = false;
    _aborting = false;
    _aborted_by_user = false;
    progress->setValue(0);
    log_box->clear();

    QWizard* w = wizard();
    const QString asar_path = _state.asar_path();
    _restoring = _state.restore_original();
    setTitle(_restoring ? QStringLiteral("Restore original") : QStringLiteral("Installation"));
    setSubTitle(_restoring ? QStringLiteral("The RSI Launcher's own files will now be put back.")
                           : QStringLiteral("The installation will now be performed."));
    if (_restoring) {
        summary->setText(QStringLiteral("Target (app.asar): %1\nRestoring the original app.asar "
                                        "kept in the jov_backups folder")
                             .arg(asar_path));
        run_log(summary->text());
        set_buttons(w, false, false, false, false);
        if (const QString refused = _take_run_lock(asar_path); !refused.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("JOV Installer"), refused);
            _schedule_back();
            return;
        }
        if (launcher_run_state(asar_path) == LauncherRunState::unknown
            && !_user_confirms_launcher_closed()) {
            _schedule_back();
            return;
        }
        if (install_requires_admin_elevation(asar_path, false)) {
            QMessageBox::warning(this, QStringLiteral("Administrator rights required"),
                QStringLiteral("JOV Installer needs administrator rights to write to the RSI "
                               "Launcher folder.\n\nStart JOV Installer as administrator to "
                               "restore the original."));
            _schedule_back();
            return;
        }
        // A running launcher is the worker's to find: it says so as its result, in the log.
        _start_restore(asar_path);
        _keep_back_disabled_while_running();
        return;
    }
    const QString project_name = _state.project_name();
    const QString mod_version = _state.mod_version();
    const QString token = _state.token();
    const bool auto_update = _state.auto_update();

    summary->setText(
        QStringLiteral("Target (app.asar): %1\nProject: %2\nVersion: %3\nToken: %4\n"
                       "Install updater: %5")
            .arg(asar_path, project_name, mod_version,
                token.trimmed().isEmpty() ? QStringLiteral("(no token)") : QStringLiteral("(set)"),
                auto_update ? QStringLiteral("yes") : QStringLiteral("no")));
    RunLog::instance().add_token(token);
    run_log(summary->text());
    run_log(QStringLiteral("Build: %1 from %2").arg(_state.build_id(), _state.download_url()));
    set_buttons(w, false, false, false, true);

    if (const QString refused = _take_run_lock(asar_path); !refused.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("JOV Installer"), refused);
        _schedule_back();
        return;
    }

    const LauncherRunState launcher_state = launcher_run_state(asar_path);
    if (launcher_state == LauncherRunState::running) {
        QMessageBox::warning(this, LAUNCHER_RUNNING_TITLE,
            QStringLiteral("Please close RSI Launcher completely.\nInstallation can "
                           "only start once 'RSI Launcher.exe' is no longer running."));
        _schedule_back();
        return;
    }
    if (launcher_state == LauncherRunState::unknown && !_user_confirms_launcher_closed()) {
        _schedule_back();
        return;
    }

    // A folder another user owns (root's, after a "sudo wine") is named as such: no restart
    // with other rights is what the player wants there.
    if (const std::optional<QString> owner = install_location_other_owner(asar_path, auto_update)) {
        QMessageBox::warning(this, QStringLiteral("Folder of another user"),
            other_owner_message(
                *owner, QDir::toNativeSeparators(QFileInfo(asar_path).absolutePath())));
        _schedule_back();
        return;
    }
    if (install_requires_admin_elevation(asar_path, auto_update)) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("Administrator rights required"));
        box.setText(QStringLiteral(
            "JOV Installer needs administrator rights to write to the RSI Launcher folder.\n\n"
            "The installer will now restart with elevated permissions and continue installation."));
        QPushButton* restart
            = box.addButton(QStringLiteral("Restart as administrator"), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(restart);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() != restart) {
            _schedule_back();
            return;
        }
        // The elevated instance takes the lock itself; ours would stand in its way.
        _run_lock.reset();
        ElevationOutcome why = ElevationOutcome::refused;
        if (!request_admin_elevation_for_install(_state, this, &why)) {
            if (why == ElevationOutcome::state_not_saved) {
                QMessageBox::warning(this, QStringLiteral("Elevated restart failed"),
                    QStringLiteral("The restart with administrator rights could not be prepared: "
                                   "the installer could not write its resume file to the TEMP "
                                   "folder (%1).\n\nThe installation was not started.")
                        .arg(QDir::toNativeSeparators(_elevation_state_path())));
            }
            _schedule_back();
            return;
        }
    }

    _start_worker();
    _keep_back_disabled_while_running();
}

QString InstallPage::_take_run_lock(const QString& asar_path)
{
    if (asar_path.isEmpty())
        return {}; // nothing to guard; the worker reports the missing path
    const QString folder = QFileInfo(asar_path).absolutePath();
    if (_run_lock && _run_lock->folder() == folder)
        return {};
    _run_lock.reset();
    RunLock::Outcome outcome = RunLock::Outcome::unavailable;
    QString error;
    _run_lock = RunLock::acquire(folder, &outcome, &error);
    // The run ends when the wizard closes, whether or not the program goes on afterwards.
    if (QWizard* w = wizard())
        connect(w, &QDialog::finished, this, &InstallPage::_release_run_lock, Qt::UniqueConnection);
    if (outcome == RunLock::Outcome::held_by_other_run)
        return run_lock_held_message(folder);
    // A folder we cannot write has no lock file either; the elevated restart takes it there.
    // In one we can, a lock that cannot be taken (left by another user) refuses the run.
    if (outcome == RunLock::Outcome::unavailable && install_location_writable(asar_path, false))
        return run_lock_unavailable_message(folder, error);
    return {};
}

void InstallPage::_release_run_lock()
{
    _run_lock.reset();
}

void InstallPage::_start_worker()
{
    _release_worker();
    auto* worker = new InstallWorker(_state.asar_path(), _state.download_url(), _state.build_id(),
        _state.auto_update(), _state.updater_url());
    InstallDetails details;
    details.sha256 = _state.build_sha256();
    details.updater_sha256 = _state.updater_sha256();
    details.size = _state.build_size();
    details.project_id = _state.project_id();
    details.project_name = _state.project_name();
    details.mod_version = _state.mod_version();
    worker->set_details(details);
    if (!_state.source_file().isEmpty())
        worker->set_source_file(QDir::fromNativeSeparators(_state.source_file()));
    _run = std::make_unique<InstallRun>(worker, &InstallWorker::run, &InstallWorker::finished);

    // Each connection checks that the sender is still this page's worker: a worker of an
    // earlier attempt that is still winding down must not speak for the new one.
    connect(worker, &InstallWorker::progress, this, [this, worker](int value) {
        if (worker == this->worker())
            progress->setValue(value);
    });
    connect(worker, &InstallWorker::log, this, [this, worker](const QString& line) {
        if (worker == this->worker())
            _append_log(line);
    });
    connect(worker, &InstallWorker::finished, this, [this, worker](bool ok, const QString& msg) {
        if (worker == this->worker())
            _on_finished(ok, msg);
    });
    _run->start();
}

void InstallPage::_start_restore(const QString& asar_path)
{
    _restore_run = std::make_unique<WorkerThread<RestoreWorker>>(
        new RestoreWorker(QDir::fromNativeSeparators(asar_path)), &RestoreWorker::run,
        &RestoreWorker::finished);
    RestoreWorker* worker = _restore_run->worker();
    connect(worker, &RestoreWorker::log, this, &InstallPage::_append_log);
    connect(worker, &RestoreWorker::finished, this, [this](bool ok, const QString& msg) {
        _done = true;
        progress->setValue(ok ? 100 : progress->value());
        setTitle(ok ? QStringLiteral("Original restored") : QStringLiteral("Restore failed"));
        setSubTitle(ok ? QStringLiteral("The RSI Launcher's own app.asar was put back.")
                       : msg.section(QLatin1Char('\n'), 0, 0));
        _mark_progress(ok);
        QWizard* w = wizard();
        _state.set_install_success(ok);
        _state.set_install_message(msg);
        // Back leads to the build page again, where another try or a build can be chosen.
        if (w && w->currentPage() == this)
            set_buttons(w, true, true, true, true);
        Q_EMIT completeChanged();
    });
    _restore_run->start();
}

void InstallPage::ask_to_stop()
{
    if (_done || _aborting || _stop_question || _restoring)
        return;
    // Once the archive is replaced, a stop ends in the keep-or-restore choice instead.
    if (progress->value() >= REPLACED_PROGRESS) {
        request_abort();
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Cancel installation"),
        QStringLiteral("Stop the installation? The launcher's files stay as they are."),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    _stop_question = &box;
    const int answer = box.exec();
    _stop_question = nullptr;
    if (answer == QMessageBox::Yes)
        request_abort();
}

void InstallPage::request_abort()
{
    if (_done || _aborting)
        return;
    _aborting = true;
    _aborted_by_user = true;
    _append_log(QString());
    _append_log(QStringLiteral("Cancel requested…"));
    set_buttons(wizard(), false, false, false, false);
    if (_run)
        _run->worker()->stop();
}

void InstallPage::_mark_progress(bool ok)
{
    // A bar that stopped short looks stopped, not stuck: its chunk turns red.
    progress->setProperty("failed", !ok);
    progress->setStyleSheet(
        ok ? QString() : QStringLiteral("QProgressBar::chunk { background-color: #b3261e; }"));
    progress->setFormat(ok ? QStringLiteral("%p%") : QStringLiteral("%p% (stopped)"));
}

void InstallPage::_show_ending(
    bool success, const QString& msg, const std::optional<InstallOutcome>& outcome)
{
    // Said on the page the moment the run ends, not only after Next.
    const QString first_line = msg.section(QLatin1Char('\n'), 0, 0);
    if (success) {
        setTitle(QStringLiteral("Installation complete"));
        setSubTitle(msg == UPDATER_SKIPPED_MESSAGE || outcome == InstallOutcome::updater_canceled
                ? QStringLiteral("The mod build was installed, without the updater.")
                : QStringLiteral("The mod build was installed."));
    } else if (outcome == InstallOutcome::canceled) {
        setTitle(QStringLiteral("Installation canceled"));
        setSubTitle(QStringLiteral("Nothing was changed."));
    } else if (outcome == InstallOutcome::updater_canceled) {
        setTitle(QStringLiteral("Installation canceled"));
        setSubTitle(_backup_restored
                ? QStringLiteral("The previous app.asar was put back from the backup.")
                : first_line);
    } else {
        setTitle(QStringLiteral("Installation failed"));
        // The fixed message's first line, and the reason where the run knows it.
        const qsizetype reason = msg.lastIndexOf(QStringLiteral("\n\n"));
        setSubTitle(
            reason > 0 && msg.indexOf(QStringLiteral("\n\n")) == reason && !first_line.isEmpty()
                ? first_line + QLatin1Char(' ') + msg.mid(reason + 2)
                : first_line);
    }
    _mark_progress(success);
    if (QWizard* w = wizard(); w && w->currentPage() == this) {
        if (QAbstractButton* next = w->button(QWizard::NextButton))
            QTimer::singleShot(0, next, [next] { next->setFocus(Qt::OtherFocusReason); });
    }
}

void InstallPage::_append_log(const QString& line)
{
    log_box->appendPlainText(line);
    run_log(line);
}

void InstallPage::copy_log()
{
    QGuiApplication::clipboard()->setText(log_box->toPlainText());
    QMessageBox::information(
        this, QStringLiteral("Copied"), QStringLiteral("Log has been copied to the clipboard."));
}

void InstallPage::_restore_backup_then(std::function<void(bool restored)> then)
{
    // A copy of the whole archive and a rename: the window stays live, and says what it waits
    // for. Nothing is offered meanwhile; closing waits until the archive is whole again.
    set_buttons(wizard(), false, false, false, false);
    setSubTitle(QStringLiteral("Putting the previous app.asar back from the backup…"));
    _append_log(QStringLiteral("Putting the previous app.asar back from the backup…"));
    const int value = progress->value();
    progress->setRange(0, 0);
    _putting_back = true;
    _backup_restore_run = std::make_unique<WorkerThread<BackupRestoreWorker>>(
        new BackupRestoreWorker(_state.asar_path(),
            _run ? _run->worker()->backup_path() : std::nullopt,
            _run ? _run->worker()->record_before_run() : std::nullopt),
        &BackupRestoreWorker::run, &BackupRestoreWorker::finished);
    connect(_backup_restore_run->worker(), &BackupRestoreWorker::finished, this,
        [this, value, then = std::move(then)](bool restored) {
            _putting_back = false;
            progress->setRange(0, 100);
            progress->setValue(value);
            _append_log(restored ? QStringLiteral("The previous app.asar is back in place.")
                                 : QStringLiteral("The previous app.asar could not be put back."));
            then(restored);
        });
    _backup_restore_run->start();
}

bool InstallPage::_keep_build_after_updater_cancel()
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Installation canceled"));
    box.setText(QStringLiteral(
        "The installation was canceled during the updater download.\n\nThe mod build is "
        "installed, but the updater (jov-updater.exe) is not.\n\nYou can keep the new build "
        "without the updater, or restore the backup of the previous app.asar."));
    QPushButton* keep = box.addButton(QStringLiteral("Keep the build"), QMessageBox::AcceptRole);
    QPushButton* restore
        = box.addButton(QStringLiteral("Restore the backup"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    // Escape changes nothing more on the disk.
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() != restore;
}

void InstallPage::_end_updater_cancel(
    bool success, const QString& msg, const std::optional<InstallOutcome>& outcome)
{
    _state.set_install_success(success);
    _state.set_install_message(msg);
    // The choice box was the cancel's one question; the page now says what became of it, and
    // Finish (or Next) ends the wizard.
    _show_ending(success, msg, outcome);
    _aborting = false;
    if (QWizard* w = wizard(); w && w->currentPage() == this)
        set_buttons(w, false, true, true, true);
    Q_EMIT completeChanged();
}

void InstallPage::_on_finished(bool success, const QString& msg_in)
{
    _done = true;
    QString msg = msg_in;
    QWizard* w = wizard();
    // The run ended while the stop question was open: the question no longer applies.
    if (_stop_question)
        _stop_question->reject();

    const std::optional<InstallOutcome> outcome
        = _run ? std::optional<InstallOutcome>(_run->worker()->outcome()) : std::nullopt;
    if (!success && outcome == InstallOutcome::updater_canceled) {
        if (_keep_build_after_updater_cancel()) {
            _end_updater_cancel(true, msg, outcome);
            return;
        }
        _restore_backup_then([this, outcome](bool restored) {
            _backup_restored = restored;
            if (restored) {
                _end_updater_cancel(false,
                    QStringLiteral("Installation canceled and the original app.asar was "
                                   "restored.\nThe updater (jov-updater.exe) was not installed."),
                    outcome);
                return;
            }
            const QString failed = QStringLiteral(
                "Installation canceled, but the original app.asar could not be restored from "
                "the backup.\nThe backup stays in the jov_backups folder beside app.asar.");
            QMessageBox::warning(this, QStringLiteral("Restore failed"), failed);
            _end_updater_cancel(false, failed, outcome);
        });
        return;
    }

    if (!success && outcome == InstallOutcome::updater_download_failed) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Updater could not be downloaded"));
        box.setText(QStringLiteral(
            "The mod itself was downloaded and app.asar was replaced,\nbut the updater "
            "(jov-updater.exe) could not be downloaded.\n\nYou can abort the installation now or "
            "continue without the updater."));
        QPushButton* abort
            = box.addButton(QStringLiteral("Abort installation"), QMessageBox::RejectRole);
        QPushButton* cont
            = box.addButton(QStringLiteral("Continue without updater"), QMessageBox::AcceptRole);
        box.setDefaultButton(cont);
        box.setEscapeButton(abort);
        box.exec();
        if (box.clickedButton() == cont) {
            success = true;
            msg = UPDATER_SKIPPED_MESSAGE;
            progress->setValue(100);
        } else {
            _restore_backup_then([this](bool restored) {
                _state.set_install_success(false);
                _state.set_install_message(
                    restored ? UPDATER_ABORT_RESTORED_MESSAGE : UPDATER_ABORT_ATTEMPTED_MESSAGE);
                if (restored)
                    QMessageBox::information(this, QStringLiteral("Installation aborted"),
                        QStringLiteral("The mod was not installed because the updater "
                                       "(jov-updater.exe) could not be downloaded.\n\nThe "
                                       "previous app.asar was put back from the backup."));
                else
                    QMessageBox::warning(this, QStringLiteral("Restore failed"),
                        QStringLiteral("The mod build stays installed: the updater "
                                       "(jov-updater.exe) could not be downloaded, and the "
                                       "previous app.asar could not be put back from the "
                                       "backup.\nThe backup stays in the jov_backups folder "
                                       "beside app.asar."));
                _schedule_reject();
            });
            return;
        }
    }

    // Why, in one plain sentence beside the fixed message, where the run knows it.
    if (!success && _run) {
        const FailureCause cause = _run->worker()->failure_cause();
        // The damaged-download message says it already.
        if (cause != FailureCause::none && cause != FailureCause::canceled
            && cause != FailureCause::other && cause != FailureCause::digest_mismatch
            && cause != FailureCause::size_mismatch)
            msg += QStringLiteral("\n\n") + failure_sentence(_run->worker()->failure());
    }
    _state.set_install_success(success);
    _state.set_install_message(msg);
    _show_ending(success, msg, outcome);

    if (_aborted_by_user) {
        QMessageBox::information(this, QStringLiteral("Canceled"),
            QStringLiteral("The download/installation process was canceled.\n\n"
                           "You can now close the setup wizard."));
        _schedule_reject();
        return;
    }

    // A run left backwards still reports; the buttons then belong to another page.
    if (w && w->currentPage() == this)
        set_buttons(w, false, true, true, true);
    Q_EMIT completeChanged();
}

} // namespace jov
