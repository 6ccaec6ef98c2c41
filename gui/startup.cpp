#include "gui/startup.h"

#include "core/install/elevation.h"
#include "gui/installer_wizard.h"
#include "platform/system/console.h"

#include <QTimer>

namespace jov {

bool prepare_wizard_start(InstallerWizard& wizard, const QStringList& args)
{
    const std::optional<nlohmann::json> resume = load_elevation_resume_state(args);
    const bool resumed = resume && resume_state_usable(*resume);
    // The state file can be rewritten by any program of the user: it waits until the
    // catalogue, fetched again with the version check, confirms it (continue_pending_resume).
    if (resumed)
        wizard.state().set_pending_resume(*resume);
    // Nothing is on the screen until the installer version has been accepted.
    wizard.setAttribute(Qt::WA_DontShowOnScreen, true);
    return resumed;
}

void end_on_interrupt_requests(InstallerWizard& wizard)
{
    platform::catch_interrupts();
    // The handler only sets a flag; the window looks at it between events.
    auto* poll = new QTimer(&wizard);
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, &wizard, [&wizard] {
        if (!platform::interrupt_requested())
            return;
        platform::clear_interrupt_request();
        wizard.end_on_request();
    });
    poll->start();
}

} // namespace jov
