#include "app/installer_wizard.h"

#include "app/appearance.h"
#include "app/finish_page.h"
#include "app/wizard_state.h"
#include "catalogue/build_select_page.h"
#include "catalogue/welcome_page.h"
#include "install/install_page.h"
#include "launcher/path_page.h"

#include <QApplication>

namespace jov {

InstallerWizard::InstallerWizard()
    : QWizard(nullptr)
{
    setWindowTitle(QStringLiteral("JOV Installer"));
    setWizardStyle(QWizard::ModernStyle);

    if (const auto icon = safe_load_icon(ASSET_ICON_ICO)) {
        setWindowIcon(*icon);
        QApplication::setWindowIcon(*icon);
    }

    _jov_logo_pixmap = QPixmap();
    if (const auto logo = safe_load_pixmap(ASSET_LOGO_PNG)) {
        _jov_logo_pixmap
            = logo->scaled(80, 80, Qt::KeepAspectRatio, Qt::FastTransformation);
        setPixmap(QWizard::LogoPixmap, _jov_logo_pixmap);
    }

    setPage(WELCOME_PAGE_ID, new WelcomePage);
    setPage(PATH_PAGE_ID, new PathPage);
    setPage(BUILD_SELECT_PAGE_ID, new BuildSelectPage);
    setPage(INSTALL_PAGE_ID, new InstallPage);
    setPage(FINISH_PAGE_ID, new FinishPage);

    setButtonText(QWizard::NextButton, QStringLiteral("Next"));
    setButtonText(QWizard::BackButton, QStringLiteral("Back"));
    setButtonText(QWizard::FinishButton, QStringLiteral("Finish"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Cancel"));

    setProperty(prop::START_LAUNCHER_AFTER_FINISH, true);
}

void InstallerWizard::accept() { QWizard::accept(); }

void InstallerWizard::reject() { QWizard::reject(); }

} // namespace jov
