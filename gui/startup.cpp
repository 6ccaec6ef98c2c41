#include "gui/startup.h"

#include "gui/installer_wizard.h"
#include "core/install/elevation.h"
#include "gui/elevation_flow.h"

namespace jov {

bool prepare_wizard_start(InstallerWizard& wizard, const QStringList& args)
{
    const std::optional<nlohmann::json> resume = load_elevation_resume_state(args);
    if (resume && _resume_state_usable(*resume)) {
        apply_elevation_resume_state(&wizard, *resume);
        wizard.setStartId(INSTALL_PAGE_ID);
        wizard.setAttribute(Qt::WA_DontShowOnScreen, false);
        return true;
    }
    // Nothing is on the screen until the installer version has been accepted.
    wizard.setAttribute(Qt::WA_DontShowOnScreen, true);
    return false;
}

} // namespace jov
