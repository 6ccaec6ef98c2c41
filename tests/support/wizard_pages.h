// Helpers for driving the wizard's pages in tests.
#pragma once

#include <QString>

namespace jov {
class BuildSelectPage;
}

namespace jov::test {

// Makes the row of `build_id` the current one; false while the list has no such row.
bool select_build(BuildSelectPage* page, const QString& build_id);

} // namespace jov::test
