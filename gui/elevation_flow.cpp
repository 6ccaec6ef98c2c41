#include "gui/elevation_flow.h"

#include "core/install/elevation.h"
#include "core/install/resume_check.h"
#include "core/catalogue/manifest.h"
#include "core/wizard_state.h"
#include "gui/installer_wizard.h"
#include "gui/message_dialogs.h"
#include "platform/elevation.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QWizard>

namespace jov {

nlohmann::json collect_wizard_install_state(const QWizard* wizard)
{
    nlohmann::json state = nlohmann::json::object();
    const char* const text_props[] = { prop::ASAR_PATH, prop::DOWNLOAD_URL, prop::BUILD_ID,
                                       prop::MOD_VERSION, prop::PROJECT_NAME };
    for (const char* p : text_props)
        state[p] = property_text(wizard, p).toStdString();
    state[prop::AUTO_UPDATE] = property_bool(wizard, prop::AUTO_UPDATE);
    state[prop::UPDATER_URL] = property_text(wizard, prop::UPDATER_URL).toStdString();
    state["rsi_user_path"] = wizard ? wizard->field(field::RSI_USER_PATH).toString().toStdString() : "";
    state["token"] = wizard ? wizard->field(field::TOKEN).toString().toStdString() : "";
    return state;
}

void apply_elevation_resume_state(QWizard* wizard, const nlohmann::json& data)
{
    if (!wizard)
        return;
    auto value = [&data](const char* key) {
        return data.is_object() && data.contains(key) ? data.at(key) : nlohmann::json();
    };
    const char* const text_props[] = { prop::ASAR_PATH, prop::DOWNLOAD_URL, prop::BUILD_ID,
                                       prop::MOD_VERSION, prop::PROJECT_NAME };
    for (const char* p : text_props)
        wizard->setProperty(p, _resume_json_text(value(p)));
    wizard->setProperty(prop::AUTO_UPDATE, _resume_json_truth(value(prop::AUTO_UPDATE)));
    wizard->setProperty(prop::UPDATER_URL, _resume_json_text(value(prop::UPDATER_URL)));
    wizard->setField(field::RSI_USER_PATH, _resume_json_text(value("rsi_user_path")));
    wizard->setField(field::TOKEN, _resume_json_text(value("token")));
}

bool request_admin_elevation_for_install(QWizard* wizard, ElevationOutcome* why)
{
    if (!save_elevation_resume_state(collect_wizard_install_state(wizard))) {
        if (why)
            *why = ElevationOutcome::state_not_saved;
        return false;
    }
    if (relaunch_as_admin_windows({ ELEVATION_RESUME_ARG })) {
        QCoreApplication::quit();
        // The elevated instance takes over; nothing more may run here.
        platform::exit_process_now(0);
    }
    // Nobody is coming for the saved state: a file left in TEMP would only wait there for
    // whoever starts the program with the resume argument next.
    QFile::remove(_elevation_state_path());
    if (why)
        *why = ElevationOutcome::refused;
    _win_msgbox(QStringLiteral("Administrator permission was canceled.\nWithout admin rights, "
                               "installation into this RSI Launcher folder is not possible."),
                QStringLiteral("JOV Installer"), wizard);
    return false;
}

void set_pending_resume_state(QWizard* wizard, const nlohmann::json& state)
{
    if (wizard)
        wizard->setProperty(PENDING_RESUME_STATE_PROPERTY, json_to_variant(state));
}

bool has_pending_resume_state(const QWizard* wizard)
{
    return wizard && wizard->property(PENDING_RESUME_STATE_PROPERTY).isValid();
}

bool continue_pending_resume(QWizard* wizard, const nlohmann::json& manifest)
{
    if (!has_pending_resume_state(wizard))
        return false;
    const std::optional<nlohmann::json> state
        = json_from_variant(wizard->property(PENDING_RESUME_STATE_PROPERTY));
    wizard->setProperty(PENDING_RESUME_STATE_PROPERTY, QVariant());
    if (!state)
        return false;
    if (const std::optional<QString> conflict = resume_state_conflict(*state, manifest)) {
        QMessageBox::warning(wizard, QStringLiteral("JOV Installer"),
                             QStringLiteral("The installation could not be continued with "
                                            "administrator rights:\n%1\n\nThe installer starts "
                                            "normally; please choose the build again.")
                                 .arg(*conflict));
        return false;
    }
    apply_elevation_resume_state(wizard, *state);
    wizard->setStartId(INSTALL_PAGE_ID);
    wizard->restart();
    return true;
}

} // namespace jov
