// Start-up helpers: the program's images, the dark look, the hidden start.
#pragma once

#include <QRect>
#include <QSize>

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

class QApplication;
class QCheckBox;
class QWizard;

namespace jov {

inline const QString ASSET_ICON_ICO = QStringLiteral("JOV_logo.ico");
inline const QString ASSET_LOGO_PNG = QStringLiteral("JOV_logo_1000x1000.png");

// Exactly this text: the application's one style sheet.
extern const QString APP_STYLE_SHEET;

// Where the build compiles the images in (qt_add_resources in CMakeLists.txt).
inline const QString EMBEDDED_RESOURCE_PREFIX = QStringLiteral(":/jov/");

// The folder that holds the program; images that are not compiled in are looked up there.
QString resource_folder();
// The lookup inside a given base folder: base/rel, then base/rel/<last component of rel>;
// falls back to base/rel when neither is a regular file.
QString resource_path_in(const QString& base, const QString& rel);
// The compiled-in image, else the lookup in resource_folder().
QString resource_path(const QString& rel);
std::optional<QPixmap> safe_load_pixmap(const QString& rel);
std::optional<QIcon> safe_load_icon(const QString& rel);

// Sets QT_QPA_PLATFORM to system-DPI-aware Windows when it is absent (not when empty).
// Only does something when on_windows is true; start-up passes whether it runs on Windows.
void apply_qpa_platform_default(bool on_windows);
void enable_windows_system_dpi_awareness();
// The font families asked for on Windows, in order: the system's own, the one of older
// Windows, then those that Wine brings (fonts-wine) or Linux systems carry. Wine has no Segoe
// UI, and its fallback is a serif font in which line edits draw no typed text.
inline const QStringList WINDOWS_FONT_FAMILIES
    = { QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
          QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans") };
// Gives the application font those families, its size kept. Only does something when
// on_windows is true; start-up passes whether it runs on Windows.
void apply_windows_font(bool on_windows);
void force_dark_mode(QApplication& app);
// The window's designed size in logical pixels.
inline constexpr int WIZARD_WIDTH = 800;
inline constexpr int WIZARD_HEIGHT = 550;
// Room left around the window for its frame and title bar, when the system does not say.
inline constexpr int WINDOW_FRAME_ALLOWANCE = 40;

// The designed size, shrunk where it would not fit on `available` (a screen's available area)
// together with the window's frame; never below `minimum`.
QSize fitted_window_size(const QRect& available, const QSize& minimum = QSize());
// Fixes the window's size to the fitted size on the screen it will show on: at 150 % a
// designed 800 x 550 becomes 1200 x 825 device pixels, taller than an 800-pixel screen.
void fit_window_to_screen(QWidget* window);

// Gives a check box an edge that stands out from the dark page at 3:1 or more, ticked or not,
// focused or not.
void give_check_box_a_visible_edge(QCheckBox* box);

// Makes the wizard that was shown with WA_DontShowOnScreen visible, raised and active.
void reveal_wizard(QWizard* wizard);

} // namespace jov
