// Choosing how the wizard starts: hidden until the version check, or resumed after an
// elevated restart.
#pragma once

#include <QStringList>

namespace jov {

class InstallerWizard;

// Reads (and deletes) the resume state when `args` carry the resume argument and keeps a usable
// one pending for the version check to confirm; the wizard is set up for the hidden start
// either way. Returns whether a state is pending.
bool prepare_wizard_start(InstallerWizard& wizard, const QStringList& args);

// From now on a request to end the program (SIGTERM, SIGHUP, SIGINT; on Windows the console's
// Ctrl+C, Ctrl+Break and close) no longer ends it at once: the wizard stops a running
// installation at its next safe point, as jov-cli does, and then closes.
void end_on_interrupt_requests(InstallerWizard& wizard);

} // namespace jov
