/*
 * Sets the page's title and subtitle; it adds no widgets.
 */
#include "install/install_page.h"

namespace jov {

InstallPage::InstallPage()
{
    setTitle(QStringLiteral("Installation"));
    setSubTitle(QStringLiteral("The installation will now be performed."));
}

} // namespace jov
