/*
 * Ties a line edit to one text of the wizard state through two signal connections, one for each
 * direction.
 */
#include "gui/state_binding.h"

#include <QLineEdit>

namespace jov {

void bind_editor_to_state(QLineEdit* edit, WizardState& state, WizardState::Key key)
{
    QObject::connect(edit, &QLineEdit::textChanged, &state,
        [&state, key](const QString& text) { state.set_text(key, text); });
    QObject::connect(
        &state, &WizardState::changed, edit, [edit, &state, key](WizardState::Key changed) {
            // Equal texts are skipped, so typing that echoes back does not reach setText, which
            // would move the cursor.
            if (changed == key && edit->text() != state.text(key))
                edit->setText(state.text(key));
        });
}

} // namespace jov
