/*
 * Gives the wizard's closing page its fixed title and subtitle.
 */
#include "app/finish_page.h"

namespace jov {

FinishPage::FinishPage()
{
    setTitle(QStringLiteral("Done"));
    setSubTitle(QStringLiteral("The installation is complete."));
}

} // namespace jov
