#include "gui/installer_wizard.h"

#include "gui/appearance.h"
#include "gui/build_select_page.h"
#include "gui/finish_page.h"
#include "gui/install_page.h"
#include "gui/path_page.h"
#include "gui/welcome_page.h"

#include "core/app_info.h"
#include "core/launcher/process_check.h"
#include "core/run_log.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace jov {

namespace {

// The header logo's side in logical pixels.
constexpr int LOGO_SIDE = 80;

} // namespace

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
        // From the large source straight to the screen's own pixels, smoothed: at 150 % or 200 %
        // a scaled-up 80-pixel image would look blurred.
        const qreal dpr = std::max<qreal>(1.0, qApp->devicePixelRatio());
        const int side = qRound(LOGO_SIDE * dpr);
        _jov_logo_pixmap = logo->scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        _jov_logo_pixmap.setDevicePixelRatio(dpr);
        setPixmap(QWizard::LogoPixmap, _jov_logo_pixmap);
    }

    auto* welcome = new WelcomePage(_state);
    setPage(WELCOME_PAGE_ID, welcome);
    setPage(PATH_PAGE_ID, new PathPage(_state));
    setPage(BUILD_SELECT_PAGE_ID, new BuildSelectPage(_state));
    setPage(INSTALL_PAGE_ID, new InstallPage(_state));
    setPage(FINISH_PAGE_ID, new FinishPage(_state));
    connect(welcome, &WelcomePage::resume_confirmed, this, &InstallerWizard::resume_installation);

    setButtonText(QWizard::NextButton, QStringLiteral("Next"));
    setButtonText(QWizard::BackButton, QStringLiteral("Back"));
    setButtonText(QWizard::FinishButton, QStringLiteral("Finish"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Cancel"));

    _state.set_start_launcher_after_finish(true);

    // The style sheet lets a push button shrink to nothing ("min-height: 0"): on a short screen
    // the layout would squash the buttons before the lists and the log, which scroll instead.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setMinimumHeight(b->sizeHint().height());

    // The welcome page carries no logo; every later page shows it.
    connect(this, &QWizard::currentIdChanged, this, &InstallerWizard::show_logo_for_page);
    // Where the player went, for whoever reads the log afterwards.
    connect(this, &QWizard::currentIdChanged, this, &InstallerWizard::log_page);
}

void InstallerWizard::log_page(int id)
{
    if (const QWizardPage* p = page(id))
        run_log(QStringLiteral("Page: %1").arg(p->title()));
}

void InstallerWizard::show_logo_for_page(int id)
{
    if (id == WELCOME_PAGE_ID)
        setPixmap(QWizard::LogoPixmap, QPixmap());
    else if (!_jov_logo_pixmap.isNull())
        setPixmap(QWizard::LogoPixmap, _jov_logo_pixmap);
}

void InstallerWizard::resume_installation()
{
    setStartId(INSTALL_PAGE_ID);
    restart();
}

void InstallerWizard::accept()
{
    if (_state.install_success() && _state.start_launcher_after_finish()) {
        const auto [ok, message] = launch_rsi_launcher_from_asar(_state.asar_path());
        if (!ok)
            QMessageBox::warning(this, QStringLiteral("Launch failed"), message);
    }
    QWizard::accept();
}

void InstallerWizard::keyPressEvent(QKeyEvent* event)
{
    // Where Cancel serves as Refresh, Escape would close the window without a word: it asks.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        auto* page = qobject_cast<BuildSelectPage*>(currentPage());
        if (page && page->refresh_button_active()) {
            QMessageBox box(QMessageBox::Question, APP_TITLE,
                QStringLiteral("Close JOV Installer now?"), QMessageBox::Yes | QMessageBox::No,
                this);
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            if (box.exec() == QMessageBox::Yes)
                reject();
            return;
        }
    }
    QWizard::keyPressEvent(event);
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

void InstallerWizard::end_on_request()
{
    run_log(QStringLiteral("Asked to end the program."));
    if (auto* page = qobject_cast<InstallPage*>(currentPage()); page && page->is_running()) {
        page->end_on_request();
    } else {
        // No box of this window stays open to keep it from closing.
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this)
            modal->close();
        QWizard::reject();
    }
    Q_EMIT ending_on_request();
}

} // namespace jov
