/*
 * Builds a wizard page with an optional token input and registers it as the field "token", so that
 * other pages can read it by name.
 */
#include "catalogue/build_select_page.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace jov {

BuildSelectPage::BuildSelectPage()
{
    setTitle(QStringLiteral("Select Mod Version"));
    auto* layout = new QVBoxLayout(this);
    token_edit = new QLineEdit;
    token_edit->setPlaceholderText(QStringLiteral("Token (optional)"));
    layout->addWidget(token_edit);
    layout->addStretch(1);
    registerField(QStringLiteral("token"), token_edit);
}

} // namespace jov
