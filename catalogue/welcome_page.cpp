/*
 * Sets up the welcome texts once in the constructor and, whenever the wizard prepares the page,
 * clears the logo and schedules the reveal.
 */
#include "catalogue/welcome_page.h"

#include "app/appearance.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>

namespace jov {

WelcomePage::WelcomePage()
{
    setTitle(QStringLiteral("Welcome"));
    setSubTitle(
        QStringLiteral("This wizard installs the modded launcher directly into your RSI Launcher."));
    auto* layout = new QVBoxLayout(this);
    _steps_label = new QLabel(QStringLiteral(
        "Steps:\n1) Select the RSI Launcher path\n2) Choose the mod version\n3) Install\n"));
    _steps_label->setWordWrap(true);
    _status_label = new QLabel(QStringLiteral("Verifying installer version…"));
    _status_label->setWordWrap(true);
    layout->addWidget(_steps_label);
    layout->addWidget(_status_label);
    layout->addStretch(1);
}

// The zero timer delays the reveal until control is back in the event loop; with this as its
// context, the call is dropped if the page is destroyed first.
void WelcomePage::initializePage()
{
    // wizard() is null while the page belongs to no wizard.
    if (QWizard* w = wizard())
        w->setPixmap(QWizard::LogoPixmap, QPixmap());
    // No version check yet: reveal at once so nobody is left with an invisible window.
    QTimer::singleShot(0, this, [this] { _reveal_wizard(wizard()); });
}

} // namespace jov
