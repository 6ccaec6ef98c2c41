#include "gui/elevation_flow.h"

#include "core/install/elevation.h"
#include "core/install/resume_check.h"
#include "core/wizard_state.h"
#include "gui/message_dialogs.h"
#include "platform/processes/elevation.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>

namespace jov {

bool request_admin_elevation_for_install(
    const WizardState& state, QWidget* parent, ElevationOutcome* why)
{
    if (!save_elevation_resume_state(collect_wizard_install_state(state))) {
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
    QFile::remove(elevation_state_path());
    if (why)
        *why = ElevationOutcome::refused;
    win_msgbox(QStringLiteral("Administrator permission was canceled.\nWithout admin rights, "
                              "installation into this RSI Launcher folder is not possible."),
        QStringLiteral("JOV Installer"), parent);
    return false;
}

bool continue_pending_resume(WizardState& state, const nlohmann::json& manifest, QWidget* parent)
{
    const std::optional<nlohmann::json> saved = state.take_pending_resume();
    if (!saved)
        return false;
    if (const std::optional<QString> conflict = resume_from_catalogue(state, *saved, manifest)) {
        QMessageBox::warning(parent, QStringLiteral("JOV Installer"),
            QStringLiteral("The installation could not be continued with "
                           "administrator rights:\n%1\n\nThe installer starts "
                           "normally; please choose the build again.")
                .arg(*conflict));
        return false;
    }
    return true;
}

} // namespace jov
