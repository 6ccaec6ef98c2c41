/*
 * Starts the installer: process-wide platform settings come first, then the application object,
 * the log, the icon and the wizard. The start arguments decide whether the wizard resumes at the
 * installation page or begins off screen. The event loop then runs until the program ends, and its
 * exit code is logged and returned.
 */
#include "core/app_info.h"
#include "core/run_log.h"
#include "gui/appearance.h"
#include "gui/installer_wizard.h"
#include "gui/startup.h"

#include "platform/system/startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    // Must precede QApplication, whose constructor loads the platform plugin.
    jov::apply_qpa_platform_default(true);
#endif
    jov::enable_windows_system_dpi_awareness();
    jov::platform::set_app_user_model_id(jov::APP_USER_MODEL_ID.toStdString());

    QApplication app(argc, argv);
    jov::force_dark_mode(app);
#ifdef Q_OS_WIN
    jov::apply_windows_font(true);
#endif

    // The log file first, so that whatever follows is in it; without one the run goes on.
    jov::RunLog::instance().open_in_folder(jov::default_run_log_folder());
    jov::run_log(QStringLiteral("%1 %2").arg(jov::APP_TITLE, jov::INSTALLER_VERSION));
    jov::run_log(QStringLiteral("Arguments: %1").arg(QCoreApplication::arguments().join(u' ')));

    if (auto icon = jov::safe_load_icon(jov::ASSET_ICON_ICO)) {
        QApplication::setWindowIcon(*icon);
    } else if (auto logo = jov::safe_load_pixmap(jov::ASSET_LOGO_PNG)) {
        QApplication::setWindowIcon(QIcon(*logo));
    }

    jov::InstallerWizard wizard;
    QStringList args = QCoreApplication::arguments();
    // Drops the program name; the check is needed because removeFirst() requires a non-empty list.
    if (!args.isEmpty())
        args.removeFirst();
    // Has to run before show(), which enters the start page and honours the off-screen attribute
    // set here.
    jov::prepare_wizard_start(wizard, args);
    jov::end_on_interrupt_requests(wizard);
    jov::fit_window_to_screen(&wizard);
    QObject::connect(&wizard, &QDialog::finished, &app, [](int result) {
        jov::run_log(result == QDialog::Accepted ? QStringLiteral("Window closed: finished")
                                                 : QStringLiteral("Window closed: canceled"));
    });
    wizard.show();
    const int code = app.exec();
    jov::run_log(QStringLiteral("Exit code: %1").arg(code));
    return code;
}
