#include "gui/installer_wizard.h"

#include "gui/appearance.h"
#include "gui/finish_page.h"
#include "core/wizard_state.h"
#include "gui/build_select_page.h"
#include "gui/welcome_page.h"
#include "gui/install_page.h"
#include "gui/path_page.h"

#include "core/launcher/process_check.h"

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

    // The welcome page carries no logo; every later page shows it.
    connect(this, &QWizard::currentIdChanged, this, &InstallerWizard::show_logo_for_page);
}

void InstallerWizard::show_logo_for_page(int id)
{
    if (id == WELCOME_PAGE_ID)
        setPixmap(QWizard::LogoPixmap, QPixmap());
    else if (!_jov_logo_pixmap.isNull())
        setPixmap(QWizard::LogoPixmap, _jov_logo_pixmap);
}

void InstallerWizard::accept()
{
    if (property_bool(this, prop::INSTALL_SUCCESS)
        && property_bool(this, prop::START_LAUNCHER_AFTER_FINISH)) {
        const auto [ok, message] = launch_rsi_launcher_from_asar(property_text(this, prop::ASAR_PATH));
        if (!ok)
            QMessageBox::warning(this, QStringLiteral("Launch failed"), message);
    }
    QWizard::accept();
}

void InstallerWizard::reject()
{
    // Every way of closing (Cancel, Escape, the close button) asks whether to stop a running
    // installation instead; its result then closes the wizard.
    if (auto* page = qobject_cast<InstallPage*>(currentPage()); page && page->is_running()) {
        page->ask_to_stop();
        return;
    }
    QWizard::reject();
}

} // namespace jov
