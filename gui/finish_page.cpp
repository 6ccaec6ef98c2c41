/*
 * Builds the wizard page that reports how a run ended and, after a success, offers to start RSI
 * Launcher. The constructor creates every widget once, and initializePage then fills, shows or
 * hides them from the outcome kept in WizardState, so going back and running again reuses the same
 * widgets. The choice to start the launcher goes back into WizardState, either from the check box
 * or directly from initializePage; the page itself starts nothing. After a failure the page offers
 * the run's log instead, taken from RunLog.
 */
#include "gui/finish_page.h"

#include "core/launcher/launcher_start.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/wizard_state.h"

#include "core/run_log.h"
#include "gui/appearance.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace jov {

namespace {

const QString TITLE_DONE = QStringLiteral("Done");
const QString SUBTITLE_DONE = QStringLiteral("The installation is complete.");
const QString TITLE_FAILED = QStringLiteral("Installation failed");
const QString SUBTITLE_FAILED
    = QStringLiteral("The mod build could not be installed; the message below says why.");
const QString TITLE_CANCELED = QStringLiteral("Installation canceled");
const QString SUBTITLE_CANCELED = QStringLiteral("The installation was stopped before it ended.");
const QString SUBTITLE_RESTORED = QStringLiteral("The RSI Launcher's own files are back in place.");
const QString TITLE_RESTORE_FAILED = QStringLiteral("Restore failed");
const QString SUBTITLE_RESTORE_FAILED
    = QStringLiteral("The original could not be put back; the message below says why.");

} // namespace

// Keeps a reference to the state, which must therefore outlive the page. The opener is set before
// any button is connected and can be replaced later, because open_log_file reads it at each click.
FinishPage::FinishPage(WizardState& state)
    : url_opener(&QDesktopServices::openUrl)
    , _state(state)
{
    setTitle(TITLE_DONE);
    setSubTitle(SUBTITLE_DONE);
    _result = new QLabel(QStringLiteral("—"));
    _result->setObjectName(QStringLiteral("result"));
    _result->setWordWrap(true);
    _start_checkbox = new QCheckBox(QStringLiteral("Start RSI Launcher now"));
    _start_checkbox->setObjectName(QStringLiteral("start_checkbox"));
    _start_checkbox->setChecked(true);
    give_check_box_a_visible_edge(_start_checkbox);
    // Connected only now, so ticking it above wrote nothing into the wizard.
    connect(_start_checkbox, &QCheckBox::toggled, this, &FinishPage::_on_toggle);
    _start_note = new QLabel(LAUNCH_NOT_ELEVATED_TEXT);
    _start_note->setObjectName(QStringLiteral("start_note"));
    _start_note->setWordWrap(true);
    // It may hold a command for the player to copy.
    _start_note->setTextFormat(Qt::PlainText);
    _start_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden explicitly, so showing the page does not show it too; initializePage decides when it
    // appears.
    _start_note->setVisible(false);
    _log_note = new QLabel;
    _log_note->setObjectName(QStringLiteral("log_note"));
    _log_note->setWordWrap(true);
    _log_note->setTextFormat(Qt::PlainText);
    _log_note->setVisible(false);
    _copy_log_btn = new QPushButton(QStringLiteral("Copy Log"));
    _copy_log_btn->setObjectName(QStringLiteral("copy_log_btn"));
    _open_log_btn = new QPushButton(QStringLiteral("Open log file"));
    _open_log_btn->setObjectName(QStringLiteral("open_log_btn"));
    connect(_copy_log_btn, &QPushButton::clicked, this, &FinishPage::copy_log);
    connect(_open_log_btn, &QPushButton::clicked, this, &FinishPage::open_log_file);
    _copy_log_btn->setVisible(false);
    _open_log_btn->setVisible(false);
    // The widgets were created without a parent; adding them to this layout makes the page their
    // owner, so nothing here deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_result);
    layout->addWidget(_start_checkbox);
    layout->addWidget(_start_note);
    layout->addWidget(_log_note);
    auto* log_row = new QHBoxLayout;
    log_row->addWidget(_copy_log_btn);
    log_row->addWidget(_open_log_btn);
    log_row->addStretch(1);
    layout->addLayout(log_row);
    layout->addStretch(1);
}

void FinishPage::copy_log()
{
    QGuiApplication::clipboard()->setText(RunLog::instance().text());
    QMessageBox::information(
        this, QStringLiteral("Copied"), QStringLiteral("Log has been copied to the clipboard."));
}

void FinishPage::open_log_file()
{
    const QString path = RunLog::instance().path();
    // Checked from left to right: an empty path or an unset opener goes straight to the box
    // without a call, and an opener that returns false ends there as well.
    if (path.isEmpty() || !url_opener || !url_opener(QUrl::fromLocalFile(path)))
        QMessageBox::warning(this, QStringLiteral("Open log file"),
            QStringLiteral("The log file could not be opened. It is here:\n%1")
                .arg(QDir::toNativeSeparators(path)));
}

// Runs on a click and also when initializePage changes the tick, since toggled fires for both, but
// only if the value really changes.
void FinishPage::_on_toggle(bool checked)
{
    _state.set_start_launcher_after_finish(checked);
}

void FinishPage::initializePage()
{
    const bool success = _state.install_success();
    const QString message = _state.install_message();
    // A failure must never read as "Done"; a stop reads as one.
    const std::optional<RunEnding>& ending = _state.install_ending();
    // A stop does not always end as canceled: if the user answered keep_build_after_stop and the
    // run was still no success, it counts as canceled here too. With no ending recorded, an
    // unsuccessful run reads as failed.
    const bool canceled = !success && ending
        && (ending->outcome == SessionOutcome::canceled
            || ending->answered == SessionQuestion::keep_build_after_stop);
    // A restore has no canceled wording: whatever is not a success reads as a failed restore.
    if (_state.restore_original()) {
        setTitle(success ? TITLE_DONE : TITLE_RESTORE_FAILED);
        setSubTitle(success ? SUBTITLE_RESTORED : SUBTITLE_RESTORE_FAILED);
    } else {
        setTitle(success ? TITLE_DONE : canceled ? TITLE_CANCELED : TITLE_FAILED);
        setSubTitle(success ? SUBTITLE_DONE : canceled ? SUBTITLE_CANCELED : SUBTITLE_FAILED);
    }
    if (success) {
        _result->setText(message + QStringLiteral("\n\nDo you want to start RSI Launcher now?"));
        _start_checkbox->setVisible(true);
        // An elevated instance that cannot hand the start to the desktop shell offers none; a
        // launcher in a Wine prefix starts the way its player starts it, and the page says
        // which way that is, or what to run where nothing here can start it.
        const std::optional<WineStart> wine = wine_start_for(_state.asar_path());
        // A non-empty reason means the start is blocked. The missing way to start outranks the
        // Wine text, which blocks only when its start is not possible.
        const QString reason = current_launcher_start_way() == LauncherStartWay::not_possible
            ? LAUNCH_NOT_ELEVATED_TEXT
            : (wine && !wine->possible ? wine->text : QString());
        // The note also shows when nothing is blocked: a possible Wine start leaves reason empty,
        // so its text appears beside an enabled box. Without Wine and without a reason, the note
        // is empty and stays hidden.
        const QString note = reason.isEmpty() && wine ? wine->text : reason;
        _start_checkbox->setEnabled(reason.isEmpty());
        _start_checkbox->setChecked(reason.isEmpty());
        _start_note->setText(note);
        _start_note->setVisible(!note.isEmpty());
        // Written directly because setChecked emits nothing when the tick is unchanged: the box is
        // ticked from the constructor on, so a first success would otherwise never reach the
        // state.
        _state.set_start_launcher_after_finish(reason.isEmpty());
    } else {
        // May still be visible from an earlier success, as the page is filled anew on each entry.
        _start_note->setVisible(false);
        const QString log_path = RunLog::instance().path();
        _log_note->setText(log_path.isEmpty() ? QString()
                                              : QStringLiteral("The log of this run is saved in %1")
                                                    .arg(QDir::toNativeSeparators(log_path)));
        _result->setText(message + QStringLiteral("\n\nYou can go back and try again."));
        _start_checkbox->setVisible(false);
        // The hidden box can still be ticked, so the state is cleared here to keep a failed run
        // from asking for a launcher start.
        _state.set_start_launcher_after_finish(false);
    }
    const QString log_path = RunLog::instance().path();
    _copy_log_btn->setVisible(!success);
    // Opening needs a file, so this button also depends on the path; copying stays available after
    // a failure without one.
    _open_log_btn->setVisible(!success && !log_path.isEmpty());
    _log_note->setVisible(!success && !log_path.isEmpty());
    // Comes last because title() returns what was set above, so the log carries the same verdict
    // as the page.
    run_log(QStringLiteral("Result: %1. %2").arg(title(), message));
}

} // namespace jov
