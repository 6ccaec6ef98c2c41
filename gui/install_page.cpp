#include "gui/install_page.h"

#include "core/install/elevation.h"
#include "core/install/install_worker.h"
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

// A modal box with two choices; true when the "yes" button closed it. Escape and the close
// button count as "no" unless `escape_means_yes`.
struct Choice {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QString yes;
    QMessageBox::ButtonRole yes_role;
    QString no;
    QMessageBox::ButtonRole no_role;
    bool yes_is_default;
    bool escape_means_yes = false;
};

// `open_yes` points at the yes button while the box is open, so an end request can answer.
bool ask(QWidget* parent, const Choice& choice, QPointer<QPushButton>* open_yes = nullptr)
{
    QMessageBox box(parent);
    box.setIcon(choice.icon);
    box.setWindowTitle(choice.title);
    box.setText(choice.text);
    QPushButton* yes = box.addButton(choice.yes, choice.yes_role);
    QPushButton* no = box.addButton(choice.no, choice.no_role);
    box.setDefaultButton(choice.yes_is_default ? yes : no);
    box.setEscapeButton(choice.escape_means_yes ? yes : no);
    if (open_yes)
        *open_yes = yes;
    box.exec();
    if (open_yes)
        *open_yes = nullptr;
    return box.clickedButton() == yes;
}

} // namespace

InstallPage::InstallPage(WizardState& state)
    : _state(state)
{
    setTitle(QStringLiteral("Installation"));
    setSubTitle(QStringLiteral("The installation will now be performed."));

    _summary = new QLabel(QStringLiteral("—"));
    _summary->setObjectName(QStringLiteral("summary"));
    _summary->setWordWrap(true);
    // Names in the summary come from the catalogue: never read as markup.
    _summary->setTextFormat(Qt::PlainText);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("progress"));
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _progress->setAccessibleName(QStringLiteral("Installation progress"));
    _log_box = new QPlainTextEdit;
    _log_box->setObjectName(QStringLiteral("log_box"));
    _log_box->setReadOnly(true);
    _log_box->setMaximumBlockCount(MAX_LOG_LINES);
    _log_box->setAccessibleName(QStringLiteral("Installation log"));
    _log_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _copy_btn = new QPushButton(QStringLiteral("Copy Log"));
    _copy_btn->setObjectName(QStringLiteral("copy_btn"));
    connect(_copy_btn, &QPushButton::clicked, this, &InstallPage::copy_log);

    connect(&_session, &InstallSession::progress, _progress, &QProgressBar::setValue);
    connect(&_session, &InstallSession::log, this, &InstallPage::append_log);
    connect(&_session, &InstallSession::question_asked, this, &InstallPage::_on_question);
    connect(&_session, &InstallSession::restoring_backup, this, &InstallPage::_show_putting_back);
    connect(&_session, &InstallSession::ended, this, &InstallPage::_on_ended);
    connect(&_run_state_query, &RunStateQuery::answered, this, &InstallPage::_on_run_state);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_summary);
    layout->addWidget(_progress);
    layout->addWidget(_log_box, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_copy_btn);
    layout->addLayout(row);
}

// The runs' owners stop and wait for their threads.
InstallPage::~InstallPage() = default;

bool InstallPage::isComplete() const
{
    return _stage == Stage::ended;
}

bool InstallPage::validatePage()
{
    return _stage == Stage::ended;
}

void InstallPage::cleanupPage()
{
    _run_state_query.drop();
    unsetCursor();
    if (_stage != Stage::ended)
        _session.stop_quietly();
    QWizardPage::cleanupPage();
}

void InstallPage::_enter(Stage stage)
{
    const Stage was = _stage;
    _stage = stage;
    switch (stage) {
    case Stage::checking:
    case Stage::running:
    case Stage::asking:
        break;
    case Stage::stopping:
        set_buttons(wizard(), false, false, false, false);
        break;
    case Stage::putting_back:
        // A copy of the whole archive and a rename: the window stays live, and says what it
        // waits for. Nothing is offered meanwhile; closing waits until the archive is whole.
        set_buttons(wizard(), false, false, false, false);
        setSubTitle(QStringLiteral("Putting the previous app.asar back from the backup…"));
        _value_before_putting_back = _progress->value();
        _progress->setRange(0, 0);
        break;
    case Stage::ended:
        if (was == Stage::putting_back) {
            _progress->setRange(0, 100);
            _progress->setValue(_value_before_putting_back);
        }
        // The run ended while the stop question was open: the question no longer applies.
        if (_stop_question)
            _stop_question->reject();
        break;
    }
    if ((was == Stage::ended) != (stage == Stage::ended))
        Q_EMIT completeChanged();
}

bool InstallPage::_user_confirms_launcher_closed()
{
    // The process list could not be read (a /proc hidden from us): only the user can tell.
    return ask(this,
        { QMessageBox::Question, RUN_STATE_UNKNOWN_TITLE,
            RUN_STATE_UNKNOWN_TEXT
                + (_restoring ? QStringLiteral("\n\nPlease close RSI Launcher completely, then "
                                               "confirm to restore the original.")
                              : QStringLiteral("\n\nPlease close RSI Launcher completely, then "
                                               "confirm to install.")),
            QStringLiteral("RSI Launcher is closed"), QMessageBox::AcceptRole,
            QStringLiteral("Cancel"), QMessageBox::RejectRole, false });
}

bool InstallPage::is_running() const
{
    return _stage == Stage::putting_back
        || (_stage != Stage::ended && _stage != Stage::checking && _session.is_running());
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
        if (_stage != Stage::ended && (_session.is_running() || _run_state_query.busy())) {
            if (QWizard* w = wizard(); w && w->currentPage() == this)
                if (QAbstractButton* b = w->button(QWizard::BackButton))
                    b->setEnabled(false);
        }
    });
}

void InstallPage::initializePage()
{
    _stage = Stage::checking;
    _close_when_done = false;
    _ending_on_request = false;
    _progress->setValue(0);
    _log_box->clear();

    QWizard* w = wizard();
    const QString asar_path = _state.asar_path();
    _restoring = _state.restore_original();
    setTitle(_restoring ? QStringLiteral("Restore original") : QStringLiteral("Installation"));
    setSubTitle(_restoring ? QStringLiteral("The RSI Launcher's own files will now be put back.")
                           : QStringLiteral("The installation will now be performed."));
    if (_restoring) {
        _summary->setText(QStringLiteral("Target (app.asar): %1\nRestoring the original app.asar "
                                         "kept in the jov_backups folder")
                              .arg(asar_path));
        run_log(_summary->text());
        set_buttons(w, false, false, false, false);
        if (!_take_run_lock(asar_path)) {
            _schedule_back();
            return;
        }
    } else {
        const QString project_name = _state.project_name();
        const QString mod_version = _state.mod_version();
        const QString token = _state.token();
        _summary->setText(
            QStringLiteral("Target (app.asar): %1\nProject: %2\nVersion: %3\nToken: %4\n"
                           "Install updater: %5")
                .arg(asar_path, project_name, mod_version,
                    token.trimmed().isEmpty() ? QStringLiteral("(no token)")
                                              : QStringLiteral("(set)"),
                    _state.auto_update() ? QStringLiteral("yes") : QStringLiteral("no")));
        RunLog::instance().add_token(token);
        run_log(_summary->text());
        run_log(QStringLiteral("Build: %1 from %2").arg(_state.build_id(), _state.download_url()));
        set_buttons(w, false, false, false, true);
        // The lock before anything else, so that no other run starts meanwhile; the run
        // ends when the wizard closes, whether or not the program goes on afterwards.
        const ClaimOutcome locked = _session.take_lock(asar_path);
        if (w)
            connect(
                w, &QDialog::finished, this, &InstallPage::_release_run_lock, Qt::UniqueConnection);
        if (locked != ClaimOutcome::ready) {
            _refuse(QStringLiteral("JOV Installer"));
            return;
        }
    }
    // The run goes on once the answer is in; a closed window takes no step.
    if (w)
        connect(
            w, &QDialog::finished, &_run_state_query, &RunStateQuery::drop, Qt::UniqueConnection);
    append_log(QStringLiteral("Checking whether RSI Launcher is running…"));
    setCursor(Qt::BusyCursor);
    _run_state_query.ask(asar_path);
    _keep_back_disabled_while_running();
}

void InstallPage::_refuse(const QString& title)
{
    // Each refusal goes to the log as well as into its box, then back to the build page.
    run_log(QStringLiteral("%1: %2").arg(title, _session.claim_text()));
    QMessageBox::warning(this, title, _session.claim_text());
    _schedule_back();
}

void InstallPage::_on_run_state(LauncherRunState state)
{
    unsetCursor();
    QWizard* w = wizard();
    if (!w || w->currentPage() != this)
        return;
    if (!_claimed(state))
        return;
    _enter(Stage::running);
    if (_restoring)
        _session.start_restore(_state.asar_path());
    else
        _start_worker();
    _keep_back_disabled_while_running();
}

bool InstallPage::_claimed(LauncherRunState state)
{
    // The same checks for an installation and a restore: a restore only needs no updater.
    const QString asar_path = _state.asar_path();
    const bool with_updater = !_restoring && _state.auto_update();
    bool closed_confirmed = false;
    for (;;) {
        switch (_session.claim_with_run_state(asar_path, with_updater, state, closed_confirmed)) {
        case ClaimOutcome::ready:
            return true;
        case ClaimOutcome::lock_held:
        case ClaimOutcome::lock_unavailable:
            _refuse(QStringLiteral("JOV Installer"));
            return false;
        case ClaimOutcome::launcher_running:
            _refuse(LAUNCHER_RUNNING_TITLE);
            return false;
        case ClaimOutcome::run_state_unknown:
            if (!_user_confirms_launcher_closed()) {
                _schedule_back();
                return false;
            }
            closed_confirmed = true;
            break;
        case ClaimOutcome::other_owner:
            _refuse(QStringLiteral("Folder of another user"));
            return false;
        case ClaimOutcome::needs_elevation:
            if (_restoring) {
                QMessageBox::warning(this, QStringLiteral("Administrator rights required"),
                    QStringLiteral("JOV Installer needs administrator rights to write to the RSI "
                                   "Launcher folder.\n\nStart JOV Installer as administrator to "
                                   "restore the original."));
                _schedule_back();
                return false;
            }
            if (!_restart_elevated())
                _schedule_back();
            // After a restart the elevated instance runs the installation.
            return false;
        }
    }
}

bool InstallPage::_restart_elevated()
{
    if (!ask(this,
            { QMessageBox::Information, QStringLiteral("Administrator rights required"),
                QStringLiteral("JOV Installer needs administrator rights to write to the RSI "
                               "Launcher folder.\n\nThe installer will now restart with "
                               "elevated permissions and continue installation."),
                QStringLiteral("Restart as administrator"), QMessageBox::AcceptRole,
                QStringLiteral("Cancel"), QMessageBox::RejectRole, true }))
        return false;
    // The elevated instance takes the lock itself; ours would stand in its way.
    _session.release_lock();
    ElevationOutcome why = ElevationOutcome::refused;
    if (request_admin_elevation_for_install(_state, this, &why))
        return true;
    if (why == ElevationOutcome::state_not_saved) {
        QMessageBox::warning(this, QStringLiteral("Elevated restart failed"),
            QStringLiteral("The restart with administrator rights could not be prepared: the "
                           "installer could not write its resume file to the TEMP folder "
                           "(%1).\n\nThe installation was not started.")
                .arg(QDir::toNativeSeparators(elevation_state_path())));
    }
    return false;
}

bool InstallPage::_take_run_lock(const QString& asar_path)
{
    const ClaimOutcome locked = _session.take_lock(asar_path);
    // The run ends when the wizard closes, whether or not the program goes on afterwards.
    if (QWizard* w = wizard())
        connect(w, &QDialog::finished, this, &InstallPage::_release_run_lock, Qt::UniqueConnection);
    if (locked == ClaimOutcome::ready)
        return true;
    QMessageBox::warning(this, QStringLiteral("JOV Installer"), _session.claim_text());
    return false;
}

void InstallPage::_release_run_lock()
{
    _session.release_lock();
}

void InstallPage::_start_worker()
{
    _session.start(_state.install_request());
}

void InstallPage::ask_to_stop()
{
    if (_stage == Stage::putting_back || (_restoring && _stage == Stage::running)) {
        // A copy and one rename, not stopped halfway: leaving now could leave app.asar as
        // neither build. The window closes by itself once the archive is whole again.
        if (!_close_when_done) {
            _close_when_done = true;
            append_log(QStringLiteral("The window closes once app.asar is whole again."));
        }
        return;
    }
    if (_stage != Stage::running || _stop_question || _restoring)
        return;
    // Once the archive is replaced, a stop ends in the keep-or-restore choice instead.
    if (_session.archive_replaced()) {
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

void InstallPage::end_on_request()
{
    _ending_on_request = true;
    if (!_close_when_done)
        append_log(QStringLiteral("Asked to end: the run stops at its next safe point and the "
                                  "window closes."));
    _close_when_done = true;
    switch (_stage) {
    case Stage::running:
        if (_restoring)
            return; // a copy and one rename, not stopped halfway
        // The stop question no longer applies; its No changes nothing.
        if (_stop_question)
            _stop_question->reject();
        request_abort();
        return;
    case Stage::asking:
        if (_open_yes)
            _open_yes->click();
        return;
    case Stage::checking:
    case Stage::stopping:
    case Stage::putting_back:
    case Stage::ended:
        return;
    }
}

void InstallPage::request_abort()
{
    if (_stage != Stage::running)
        return;
    _enter(Stage::stopping);
    _session.stop();
}

void InstallPage::_mark_progress(bool ok)
{
    // A bar that stopped short looks stopped, not stuck: its chunk turns red.
    _progress->setProperty("failed", !ok);
    _progress->setStyleSheet(
        ok ? QString() : QStringLiteral("QProgressBar::chunk { background-color: #b3261e; }"));
    _progress->setFormat(ok ? QStringLiteral("%p%") : QStringLiteral("%p% (stopped)"));
}

void InstallPage::_show_ending(const RunEnding& ending)
{
    // Said on the page the moment the run ends, not only after Next.
    const QString first_line = ending.message.section(QLatin1Char('\n'), 0, 0);
    const bool after_stop = ending.answered == SessionQuestion::keep_build_after_stop;
    if (ending.kind == RunKind::restore) {
        setTitle(ending.success() ? QStringLiteral("Original restored")
                                  : QStringLiteral("Restore failed"));
        setSubTitle(ending.success()
                ? QStringLiteral("The RSI Launcher's own app.asar was put back.")
                : first_line);
    } else if (ending.success()) {
        setTitle(QStringLiteral("Installation complete"));
        setSubTitle(ending.changed == DiskChange::archive_replaced_without_updater
                ? QStringLiteral("The mod build was installed, without the updater.")
                : QStringLiteral("The mod build was installed."));
    } else if (ending.outcome == SessionOutcome::canceled) {
        setTitle(QStringLiteral("Installation canceled"));
        setSubTitle(QStringLiteral("Nothing was changed."));
    } else if (ending.answered == SessionQuestion::continue_without_updater) {
        // "Abort installation" after the updater failed: the player's choice, not a failure.
        setTitle(QStringLiteral("Installation aborted"));
        setSubTitle(first_line);
    } else if (after_stop) {
        setTitle(QStringLiteral("Installation canceled"));
        setSubTitle(ending.outcome == SessionOutcome::backup_restored
                ? QStringLiteral("The previous app.asar was put back from the backup.")
                : first_line);
    } else {
        setTitle(QStringLiteral("Installation failed"));
        // The fixed message's first line, and the reason where the run knows it.
        setSubTitle(ending.reason.isEmpty() || first_line.isEmpty()
                ? first_line
                : first_line + QLatin1Char(' ') + ending.reason);
    }
    run_log(QStringLiteral("%1: %2").arg(title(), subTitle()));
    _mark_progress(ending.success());
    if (ending.success())
        _progress->setValue(100);
    if (QWizard* w = wizard(); w && w->currentPage() == this) {
        if (QAbstractButton* next = w->button(QWizard::NextButton))
            QTimer::singleShot(0, next, [next] { next->setFocus(Qt::OtherFocusReason); });
    }
}

void InstallPage::append_log(const QString& line)
{
    _log_box->appendPlainText(line);
    run_log(line);
}

void InstallPage::copy_log()
{
    QGuiApplication::clipboard()->setText(_log_box->toPlainText());
    QMessageBox::information(
        this, QStringLiteral("Copied"), QStringLiteral("Log has been copied to the clipboard."));
}

void InstallPage::_show_putting_back()
{
    _enter(Stage::putting_back);
}

void InstallPage::_on_question(SessionQuestion question)
{
    _enter(Stage::asking);
    if (_ending_on_request) {
        // Nobody is there to answer: the build in place is kept, as jov-cli keeps it.
        append_log(QStringLiteral("The mod build stays installed without the updater."));
        _session.answer(true);
        return;
    }
    // The run ended while the stop question was open: the question no longer applies.
    if (_stop_question)
        _stop_question->reject();
    if (question == SessionQuestion::keep_build_after_stop) {
        // Escape changes nothing more on the disk.
        _session.answer(ask(this,
            { QMessageBox::Warning, QStringLiteral("Installation canceled"),
                QStringLiteral("The installation was canceled during the updater download.\n\n"
                               "The mod build is installed, but the updater (jov-updater.exe) "
                               "is not.\n\nYou can keep the new build without the updater, or "
                               "restore the backup of the previous app.asar."),
                QStringLiteral("Keep the build"), QMessageBox::AcceptRole,
                QStringLiteral("Restore the backup"), QMessageBox::RejectRole, true, true },
            &_open_yes));
        return;
    }
    // The build is in place either way: going on without the updater is a partial success.
    const bool downloaded = _session.updater_downloaded();
    _session.answer(ask(this,
        { QMessageBox::Warning,
            downloaded ? QStringLiteral("Updater could not be installed")
                       : QStringLiteral("Updater could not be downloaded"),
            downloaded
                ? QStringLiteral("The mod build is installed: app.asar was replaced,\nbut the "
                                 "updater (jov-updater.exe) could not be put in place:\n%1\n\n"
                                 "You can abort the installation now or continue without the "
                                 "updater.")
                      .arg(_session.question_text().section(QLatin1Char('\n'), 0, 0))
                : QStringLiteral("The mod itself was downloaded and app.asar was replaced,\nbut "
                                 "the updater (jov-updater.exe) could not be downloaded.\n\nYou "
                                 "can abort the installation now or continue without the "
                                 "updater."),
            QStringLiteral("Continue without updater"), QMessageBox::AcceptRole,
            QStringLiteral("Abort installation"), QMessageBox::RejectRole, true },
        &_open_yes));
}

void InstallPage::_on_ended()
{
    _enter(Stage::ended);
    const RunEnding& ending = _session.ending();
    _state.set_install_ending(ending);
    _show_ending(ending);
    QWizard* w = wizard();
    const bool here = w && w->currentPage() == this;

    const bool taken_back = ending.outcome == SessionOutcome::backup_restored
        || ending.outcome == SessionOutcome::backup_not_restored;
    if (taken_back && ending.answered == SessionQuestion::continue_without_updater) {
        if (ending.outcome == SessionOutcome::backup_restored)
            QMessageBox::information(this, QStringLiteral("Installation aborted"),
                QStringLiteral("The mod was not installed because the updater (jov-updater.exe) "
                               "could not be downloaded.\n\nThe previous app.asar was put back "
                               "from the backup."));
        else
            QMessageBox::warning(this, QStringLiteral("Restore failed"),
                QStringLiteral("The mod build stays installed: the updater (jov-updater.exe) "
                               "could not be downloaded, and the previous app.asar could not be "
                               "put back from the backup.\nThe backup stays in the jov_backups "
                               "folder beside app.asar."));
        _schedule_reject();
        return;
    }
    if (ending.outcome == SessionOutcome::backup_not_restored)
        QMessageBox::warning(this, QStringLiteral("Restore failed"), ending.message);
    // The choice box after a stop in the updater step was the cancel's one question; the page
    // now says what became of it, and Finish (or Next) ends the wizard.
    if (ending.stop_requested && ending.outcome == SessionOutcome::canceled) {
        QMessageBox::information(this, QStringLiteral("Canceled"),
            QStringLiteral("The download/installation process was canceled.\n\n"
                           "You can now close the setup wizard."));
        _schedule_reject();
        return;
    }
    // A run left backwards still reports; the buttons then belong to another page. Back leads
    // to the build page again after a restore, where another try or a build can be chosen.
    if (here)
        set_buttons(w, ending.kind == RunKind::restore, true, true, true);
    if (_close_when_done)
        _schedule_reject();
}

} // namespace jov
