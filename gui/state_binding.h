// A page's editor and the wizard state's text that it shows, kept the same either way round:
// typing writes the state, and a state set elsewhere (the resume of an elevated restart) shows
// in the editor.
#pragma once

#include "core/wizard_state.h"

class QLineEdit;

namespace jov {

void bind_editor_to_state(QLineEdit* edit, WizardState& state, WizardState::Key key);

} // namespace jov
