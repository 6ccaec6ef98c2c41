#include "gui/appearance.h"

#include "platform/system/startup.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QWizard>

namespace jov {

const QString APP_STYLE_SHEET = QStringLiteral(
    "QToolTip {  color: #f0f0f0;  background-color: #2d2d2d;  border: 1px solid #4a4a4a;}"
    "QPushButton {  background-color: #3d3d3d;  color: #ececec;  border: 1px solid #5a5a5a;  "
    "border-radius: 3px;  padding: 3px 12px;  min-height: 0;  max-height: 28px;}"
    "QPushButton:hover {  background-color: #4a4a4a;  border: 1px solid #6a6a6a;}"
    "QPushButton:pressed {  background-color: #333333;}"
    "QPushButton:disabled {  background-color: #2c2c2c;  color: #707070;  border: 1px solid "
    "#404040;}"
    // Keyboard focus must be plain to see on the dark palette, where Fusion's own focus frame
    // is a faint line. The borders grow by the width the padding gives up, so nothing moves.
    "QPushButton:focus {  border: 2px solid #8ab4f8;  padding: 2px 11px;}"
    "QLineEdit:focus {  border: 2px solid #8ab4f8;  border-radius: 3px;  padding: 1px 4px;  "
    "background-color: #161616;}"
    "QAbstractItemView:focus {  border: 2px solid #8ab4f8;}"
    "QCheckBox {  border: 1px solid transparent;  border-radius: 3px;  padding: 1px;}"
    "QCheckBox:focus {  border: 1px solid #8ab4f8;}"
    // Every control's edge stands out from the page at 3:1 or more: #5a5a5a on #1e1e1e is 2.4:1,
    // and Fusion draws a field's frame darker than the page itself.
    "QPushButton {  border-color: #7a7a7a;}"
    "QLineEdit {  border: 1px solid #8a8a8a;  border-radius: 3px;  padding: 2px 5px;  "
    "background-color: #161616;}");

QString resource_folder()
{
    if (QCoreApplication::instance())
        return QDir(QCoreApplication::applicationDirPath()).absolutePath();
    return QDir::currentPath();
}

QString resource_path_in(const QString& base, const QString& rel)
{
    const QString primary = QDir(base).filePath(rel);
    if (QFileInfo(primary).isFile())
        return primary;
    // Some packagers unpack a data file as a folder of the same name holding the file.
    const QString nested = QDir(primary).filePath(QFileInfo(rel).fileName());
    if (QFileInfo(nested).isFile())
        return nested;
    return primary;
}

QString resource_path(const QString& rel)
{
    // The images are compiled in; a file beside the program serves a build without them.
    const QString embedded = EMBEDDED_RESOURCE_PREFIX + rel;
    if (QFileInfo(embedded).isFile())
        return embedded;
    return resource_path_in(resource_folder(), rel);
}

std::optional<QPixmap> safe_load_pixmap(const QString& rel)
{
    const QString path = resource_path(rel);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QPixmap pm(path);
    if (pm.isNull())
        return std::nullopt;
    return pm;
}

std::optional<QIcon> safe_load_icon(const QString& rel)
{
    const QString path = resource_path(rel);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return QIcon(path);
}

void apply_qpa_platform_default(bool on_windows)
{
    if (!on_windows)
        return;
    // Present, even empty, means the user chose it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("windows:dpiawareness=1"));
}

void enable_windows_system_dpi_awareness()
{
    platform::enable_system_dpi_awareness();
}

void apply_windows_font(bool on_windows)
{
    if (!on_windows)
        return;
    QFont font = QApplication::font();
    font.setFamilies(WINDOWS_FONT_FAMILIES);
    QApplication::setFont(font);
}

void force_dark_mode(QApplication& app)
{
    const QString fusion = QStringLiteral("Fusion");
    if (QStyle* style = QStyleFactory::create(fusion))
        QApplication::setStyle(style);
    else
        QApplication::setStyle(fusion);

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Dark);
#endif

    struct RoleColour {
        QPalette::ColorRole role;
        QColor colour;
    };
    const RoleColour roles[] = {
        { QPalette::Window, QColor(30, 30, 30) },
        { QPalette::WindowText, QColor(220, 220, 220) },
        { QPalette::Base, QColor(22, 22, 22) },
        { QPalette::AlternateBase, QColor(32, 32, 32) },
        { QPalette::ToolTipBase, QColor(45, 45, 45) },
        { QPalette::ToolTipText, QColor(240, 240, 240) },
        { QPalette::Text, QColor(220, 220, 220) },
        { QPalette::Button, QColor(45, 45, 45) },
        { QPalette::ButtonText, QColor(220, 220, 220) },
        { QPalette::BrightText, QColor(255, 0, 0) },
        { QPalette::Link, QColor(90, 170, 255) },
        { QPalette::Highlight, QColor(70, 120, 200) },
        { QPalette::HighlightedText, QColor(255, 255, 255) },
        { QPalette::PlaceholderText, QColor(140, 140, 140) },
    };
    QPalette palette = QApplication::palette();
    for (const RoleColour& rc : roles)
        palette.setColor(rc.role, rc.colour); // all colour groups alike
    QApplication::setPalette(palette);

    app.setStyleSheet(APP_STYLE_SHEET);
}

QSize fitted_window_size(const QRect& available, const QSize& minimum)
{
    QSize size(WIZARD_WIDTH, WIZARD_HEIGHT);
    if (available.isValid()) {
        size = size.boundedTo(QSize(available.width() - WINDOW_FRAME_ALLOWANCE / 2,
            available.height() - WINDOW_FRAME_ALLOWANCE));
    }
    return size.expandedTo(minimum);
}

void fit_window_to_screen(QWidget* window)
{
    if (!window)
        return;
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    window->setFixedSize(fitted_window_size(available, window->minimumSizeHint()));
}

void give_check_box_a_visible_edge(QCheckBox* box)
{
    if (!box)
        return;
    // Fusion draws a check box's edge in the page's colour made darker, which cannot stand out
    // from a dark page; a light "window" colour for the box alone gives it a light edge instead
    // (nothing else of a check box is drawn in that colour), and a light highlight a focus edge
    // that stands out as well. Class palettes do not mix with the style sheet, hence per box.
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, QColor(0xb4, 0xb4, 0xb4));
    palette.setColor(QPalette::Highlight, QColor(0x8a, 0xb4, 0xf8));
    box->setPalette(palette);
}

void reveal_wizard(QWizard* wizard)
{
    if (!wizard)
        return;
    wizard->setAttribute(Qt::WA_DontShowOnScreen, false);
    // Hide and show again so a real window is created; the start page is not initialised again.
    wizard->hide();
    wizard->show();
    wizard->raise();
    wizard->activateWindow();
}

} // namespace jov
