#include "core/app_info.h"
#include "gui/appearance.h"
#include "gui/installer_wizard.h"
#include "gui/startup.h"

#include "platform/system/startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    jov::apply_qpa_platform_default(true);
#endif
    jov::enable_windows_system_dpi_awareness();
    jov::platform::set_app_user_model_id(jov::APP_USER_MODEL_ID.toStdString());

    QApplication app(argc, argv);
    jov::force_dark_mode(app);

    if (auto icon = jov::safe_load_icon(jov::ASSET_ICON_ICO)) {
        QApplication::setWindowIcon(*icon);
    } else if (auto logo = jov::safe_load_pixmap(jov::ASSET_LOGO_PNG)) {
        QApplication::setWindowIcon(QIcon(*logo));
    }

    jov::InstallerWizard wizard;
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    jov::prepare_wizard_start(wizard, args);
    jov::fit_window_to_screen(&wizard);
    wizard.show();
    return app.exec();
}
