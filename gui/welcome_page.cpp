#include "gui/welcome_page.h"

#include "core/app_info.h"
#include "gui/appearance.h"
#include "gui/message_dialogs.h"
#include "core/wizard_state.h"
#include "core/catalogue/manifest_worker.h"
#include "core/catalogue/version_gate.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWizard>

namespace jov {

WelcomePage::WelcomePage()
{
    setTitle(QStringLiteral("Welcome"));
    setSubTitle(QStringLiteral(
        "This wizard installs the modded launcher directly into your RSI Launcher."));
    auto* layout = new QVBoxLayout(this);
    _steps_label = new QLabel(QStringLiteral(
        "Steps:\n1) Select the RSI Launcher path\n2) Choose the mod version\n3) Install\n"));
    _steps_label->setWordWrap(true);
    _status_label = new QLabel(QStringLiteral("Verifying installer version…"));
    _status_label->setWordWrap(true);
    layout->addWidget(_steps_label);
    layout->addWidget(_status_label);
    layout->addStretch(1);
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
}

void WelcomePage::_on_version_check_finished(bool success, const QVariant& payload)
{
    if (!success) {
        _show_blocking_message_and_quit(
            APP_TITLE, MANIFEST_UNAVAILABLE_TEXT.arg(payload.toString()));
        return;
    }
    // Anything but an object reads as an empty manifest, which lists no version.
    const std::optional<Json> value = json_from_variant(payload);
    const Json manifest = value && value->is_object() ? *value : Json::object();
    const auto [ok, message] = validate_installer_version(manifest);
    if (!ok) {
        _show_blocking_message_and_quit(APP_TITLE, message, { .html = true });
        return;
    }
    if (QWizard* w = wizard())
        w->setProperty(prop::CACHED_MANIFEST, json_to_variant(manifest));
    _verified = true;
    _status_label->setText(QStringLiteral("Ready."));
    _reveal_wizard(wizard());
    Q_EMIT completeChanged();
}

} // namespace jov
