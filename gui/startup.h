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

} // namespace jov
