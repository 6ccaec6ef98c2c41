#include "gui/welcome_page.h"

#include "core/app_info.h"
#include "core/catalogue/manifest_worker.h"
#include "core/catalogue/version_gate.h"
#include "core/run_log.h"
#include "core/wizard_state.h"
#include "gui/appearance.h"
#include "gui/elevation_flow.h"
#include "gui/message_dialogs.h"
#include "gui/rich_text.h"
#include "gui/startup_check_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

namespace jov {

WelcomePage::WelcomePage(WizardState& state)
    : _state(state)
{
    setTitle(QStringLiteral("Welcome"));
    setSubTitle(QStringLiteral(
        "This wizard installs the modded launcher directly into your RSI Launcher."));
    auto* layout = new QVBoxLayout(this);
    _steps_label = new QLabel(QStringLiteral(
        "Steps:\n1) Select the RSI Launcher path\n2) Choose the mod version\n3) Install\n"));
    _steps_label->setWordWrap(true);
    _status_label = new QLabel(QStringLiteral("Verifying installer version…"));
    _status_label->setObjectName(QStringLiteral("status_label"));
    _status_label->setWordWrap(true);
    layout->addWidget(_steps_label);
    layout->addWidget(_status_label);
    layout->addStretch(1);

    _check_window_timer = new QTimer(this);
    _check_window_timer->setSingleShot(true);
    connect(_check_window_timer, &QTimer::timeout, this, &WelcomePage::_show_check_window);
}

WelcomePage::~WelcomePage()
{
    _close_check_window();
}

void WelcomePage::initializePage()
{
    if (_check_started)
        return;
    _check_started = true;
    _verified = false;
    _status_label->setText(QStringLiteral("Verifying installer version…"));
    Q_EMIT completeChanged();
    _start_version_check();
}

void WelcomePage::_start_version_check()
{
    _version_fetch
        = start_manifest_fetch(this, &WelcomePage::_on_version_check_finished, MANIFEST_URL());
    // Nothing is on the screen during a hidden check; a slow one gets a sign of life.
    QWizard* w = wizard();
    if (w && w->testAttribute(Qt::WA_DontShowOnScreen))
        _check_window_timer->start(check_window_delay_ms);
}

void WelcomePage::_show_check_window()
{
    if (_check_window || _check_canceled)
        return;
    _check_window = new StartupCheckWindow;
    _check_window->setAttribute(Qt::WA_DeleteOnClose);
    connect(_check_window.data(), &StartupCheckWindow::canceled, this, &WelcomePage::_cancel_check);
    _check_window->show();
}

void WelcomePage::_close_check_window()
{
    _check_window_timer->stop();
    if (_check_window)
        _check_window->dismiss();
    _check_window = nullptr;
}

void WelcomePage::_cancel_check()
{
    // The user gave up waiting: the check's answer no longer matters, and the program ends.
    _check_canceled = true;
    _close_check_window();
    if (QWizard* w = wizard())
        w->reject();
    QCoreApplication::quit();
}

void WelcomePage::_on_version_check_finished(bool success, const QVariant& payload)
{
    if (_check_canceled)
        return;
    // The wizard or a message box takes over from here.
    _close_check_window();
    if (!success) {
        // A passing network fault need not end the program: Retry asks again, by the same
        // rules; OK ends it as before.
        const QString text = MANIFEST_UNAVAILABLE_TEXT.arg(payload.toString());
        run_log(text);
        // The address in the details breaks at a slash, never inside "http://".
        QMessageBox box(QMessageBox::Critical, APP_TITLE, addresses_break_at_slashes(text),
            QMessageBox::Retry | QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Retry);
        box.setEscapeButton(QMessageBox::Ok);
        if (box.exec() == QMessageBox::Retry) {
            _status_label->setText(QStringLiteral("Verifying installer version…"));
            _start_version_check();
            return;
        }
        QCoreApplication::quit();
        return;
    }
    // Anything but an object reads as an empty manifest, which lists no version.
    const std::optional<Json> value = json_from_variant(payload);
    const Json manifest = value && value->is_object() ? *value : Json::object();
    const auto [ok, message] = validate_installer_version(manifest);
    if (!ok) {
        show_blocking_message_and_quit(APP_TITLE, message, { .html = true });
        return;
    }
    _state.set_cached_manifest(manifest);
    _verified = true;
    _status_label->setText(QStringLiteral("Ready."));
    reveal_wizard(wizard());
    Q_EMIT completeChanged();
    // An elevated restart goes on only with what the catalogue confirms; this page may be
    // left for the installation page here.
    if (continue_pending_resume(_state, manifest, window()))
        Q_EMIT resume_confirmed();
}

} // namespace jov
