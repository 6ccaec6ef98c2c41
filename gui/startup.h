// Choosing how the wizard starts: hidden until the version check, or resumed after an
// elevated restart.
#pragma once

#include <QStringList>

namespace jov {

class InstallerWizard;

// Reads (and deletes) the resume state when `args` carry the resume argument. With a usable
// state the wizard gets it, starts on the installation page and is on the screen at once;
// otherwise it is set up for the hidden start. Returns whether it resumed.
bool prepare_wizard_start(InstallerWizard& wizard, const QStringList& args);

} // namespace jov
