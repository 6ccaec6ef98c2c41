#include "catalogue/build_select_page.h"

namespace jov {

BuildSelectPage::BuildSelectPage()
{
    setTitle(QStringLiteral("Select Mod Version"));
}

} // namespace jov
