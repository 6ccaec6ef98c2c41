/*
 * Finds a build's list row by the id stored under Qt::UserRole, not by its visible text, and stops
 * at the first match.
 */
#include "support/wizard_pages.h"
#include "support/children.h"

#include "gui/build_select_page.h"

#include <QListWidget>

namespace jov::test {

bool select_build(BuildSelectPage* page, const QString& build_id)
{
    for (int i = 0; i < child<QListWidget>(page, "list")->count(); ++i) {
        if (child<QListWidget>(page, "list")->item(i)->data(Qt::UserRole).toString() == build_id) {
            child<QListWidget>(page, "list")->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

} // namespace jov::test
