// What the installer relies on about an RSI Launcher installation: its two files, the name
// tests and the root test. Everything else about the launcher is none of our business.
#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <optional>

namespace jov {

// The executable, and the process image name looked for.
inline constexpr QLatin1String RSI_LAUNCHER_EXE_NAME("RSI Launcher.exe");
// The archive below the install root, with Qt's separator; native form on the way out.
inline constexpr QLatin1String RSI_APP_ASAR_REL("resources/app.asar");
inline constexpr QLatin1String RSI_RESOURCES_DIR_NAME("resources");
inline constexpr QLatin1String RSI_APP_ASAR_NAME("app.asar");

// The launcher's app-data folders below the roaming application-data folder, in the order
// they are visited.
inline constexpr std::array<QLatin1String, 3> RSI_APPDATA_FOLDER_NAMES {
    QLatin1String("rsirclauncher"), QLatin1String("RSI Launcher"), QLatin1String("rsilauncher")
};

// True when the name is "RSI Launcher.exe" in any letter case.
bool _is_rsi_launcher_exe_name(const QString& name);
// True when the path is an existing file whose last component is "app.asar" in any letter case.
bool _is_rsi_app_asar_path(const QString& path);
// True when the folder exists and holds "RSI Launcher.exe" and resources/app.asar as files.
bool is_rsi_launcher_install_root(const QString& folder);
// The folder's resources/app.asar (native separators) when it is a file.
std::optional<QString> rsi_app_asar_from_root(const QString& folder);

} // namespace jov
