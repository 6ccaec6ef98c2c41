#include "app/startup.h"

#include "app/installer_wizard.h"
#include "install/elevation.h"

namespace jov {

bool prepare_wizard_start(InstallerWizard& wizard, const QStringList& args)
{
    const std::optional<nlohmann::json> resume = load_elevation_resume_state(args);
    if (resume && _resume_state_usable(*resume)) {
        apply_elevation_resume_state(&wizard, *resume);
        wizard.setStartId(_INSTALL_PAGE_ID);
        wizard.setAttribute(Qt::WA_DontShowOnScreen, false);
        return true;
    }
    // Nothing is on the screen until the installer version has been accepted.
    wizard.setAttribute(Qt::WA_DontShowOnScreen, true);
    return false;
}

} // namespace jov
