#include "launcher/path_page.h"

namespace jov {

PathPage::PathPage()
{
    setTitle(QStringLiteral("RSI Launcher Path"));
    setSubTitle(QStringLiteral("Use \"Auto search\" to have the launcher path automatically detected and selected, or use \"Browse\" to manually select RSI Launcher.exe."));
}

} // namespace jov
