/*
 * Builds the installer window and decides what closing it does. The constructor sets the artwork,
 * pages, button texts and a default launch flag, kept as a property on the wizard. Finishing goes
 * through accept(), which reads that flag, the success flag and the archive path from the same
 * object; cancelling goes through reject(), which a running installation holds back.
 */
#include "app/installer_wizard.h"

#include "app/appearance.h"
#include "app/finish_page.h"
#include "app/wizard_state.h"
#include "catalogue/build_select_page.h"
#include "catalogue/welcome_page.h"
#include "install/install_page.h"
#include "launcher/path_page.h"

#include "launcher/process_check.h"

#include <QApplication>
#include <QMessageBox>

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
        // Fits the logo inside 80x80 without distortion: 400x200 becomes 80x40.
        _jov_logo_pixmap
            = logo->scaled(80, 80, Qt::KeepAspectRatio, Qt::FastTransformation);
        setPixmap(QWizard::LogoPixmap, _jov_logo_pixmap);
    }

    // The wizard owns the pages. By default QWizard moves on to the next higher ID, so the
    // constants' values, not the order of these calls, set the sequence.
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

void InstallerWizard::accept()
{
    if (property_bool(this, prop::INSTALL_SUCCESS)
        && property_bool(this, prop::START_LAUNCHER_AFTER_FINISH)) {
        // A failed launch only warns: the wizard still closes as accepted.
        const auto [ok, message] = launch_rsi_launcher_from_asar(property_text(this, prop::ASAR_PATH));
        if (!ok)
            QMessageBox::warning(this, QStringLiteral("Launch failed"), message);
    }
    QWizard::accept();
}

void InstallerWizard::reject()
{
    // Every way of closing (Cancel, Escape, the close button) asks a running installation to
    // stop instead; its result then closes the wizard.
    if (auto* page = qobject_cast<InstallPage*>(currentPage()); page && page->is_running()) {
        page->request_abort();
        return;
    }
    QWizard::reject();
}

} // namespace jov
