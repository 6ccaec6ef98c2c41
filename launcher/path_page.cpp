/*
 * Builds a page with a single line edit at the top and registers its text as a wizard field.
 */
#include "launcher/path_page.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace jov {

PathPage::PathPage()
{
    setTitle(QStringLiteral("RSI Launcher Path"));
    setSubTitle(QStringLiteral("Use \"Auto search\" to have the launcher path automatically detected and selected, or use \"Browse\" to manually select RSI Launcher.exe."));
    auto* layout = new QVBoxLayout(this);
    path_edit = new QLineEdit;
    layout->addWidget(path_edit);
    layout->addStretch(1);
    // The asterisk marks the field mandatory: Next stays disabled while the text is still its
    // initial empty one. Look the field up without the asterisk.
    registerField(QStringLiteral("rsi_user_path*"), path_edit);
}

} // namespace jov
