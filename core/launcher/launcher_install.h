// An RSI Launcher installation as the installer knows it: its two files, the name tests and the
// root test, and the one set of rules that turns any path reaching the installer (typed, picked,
// read from the registry, a shortcut's target, a running process's image) into an install root,
// plus a bounded search of nearby folders for the path page. Everything else about the
// launcher is none of our business.
//
// Every path returned is absolute, resolved, existed when it was made and uses the platform's
// separators. Nothing here reports an error: "no result" is the only failure.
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
bool is_rsi_launcher_exe_name(const QString& name);
// True when the path is an existing file whose last component is "app.asar" in any letter case.
bool is_rsi_app_asar_path(const QString& path);
// True when the folder exists and holds "RSI Launcher.exe" and resources/app.asar as files.
bool is_rsi_launcher_install_root(const QString& folder);
// The folder's resources/app.asar (native separators) when it is a file.
std::optional<QString> rsi_app_asar_from_root(const QString& folder);

// Where an archive may lie below a base folder, first accepted wins. The last two differ only
// in letter case; both are tried for case-sensitive file systems.
inline constexpr std::array<QLatin1String, 5> RSI_APP_ASAR_CANDIDATES {
    QLatin1String("resources/app.asar"),
    QLatin1String("RSI Launcher/resources/app.asar"),
    QLatin1String("Roberts Space Industries/RSI Launcher/resources/app.asar"),
    QLatin1String("launcher/resources/app.asar"),
    QLatin1String("Launcher/resources/app.asar"),
};
// The start folder and its ancestors looked at by the upward walk.
inline constexpr int RSI_ROOT_WALK_FOLDERS = 8;

inline constexpr int NEARBY_SEARCH_MAX_DEPTH = 6;
inline constexpr int NEARBY_SEARCH_MAX_DIRS = 4000;
// Folder names the nearby search never enters, compared lower-cased.
inline constexpr std::array<QLatin1String, 5> NEARBY_SEARCH_PRUNED_NAMES {
    QLatin1String(".git"),
    QLatin1String("$recycle.bin"),
    QLatin1String("system volume information"),
    QLatin1String("windows"),
    QLatin1String("node_modules"),
};

inline constexpr QLatin1String ASAR_LABEL_MATCHED("matched RSI Launcher");
inline constexpr QLatin1String ASAR_LABEL_SEARCHED("searched nearby folders");

// A found archive and how it was found (one of the two labels above).
struct AsarMatch {
    QString asar_path;
    QString label;
};

// Blanks, then double quotes, then apostrophes removed at both ends; a leading "~" is the home
// folder. The resolved absolute path when it exists.
std::optional<QString> normalize_user_path(const QString& text);

// The existing path a registry value names: a folder or file, quoted or not, a command line
// with arguments, or an icon location with a ",N" index.
std::optional<QString> path_from_registry_command(const QString& value);

// The install root above an archive at <root>/resources/app.asar.
std::optional<QString> rsi_launcher_root_from_asar(const QString& asar_path);
// The install root holding an "RSI Launcher.exe".
std::optional<QString> rsi_launcher_root_from_exe(const QString& exe_path);
// The one recognition rule: the path itself, the candidate locations below it, then the walk
// up through the start folder and its ancestors.
std::optional<QString> rsi_launcher_root_from_path(const QString& text);

// The accepted archive nearest below a folder (or a file's folder), walking top-down and depth
// first within the limits; among equally deep ones the first in walk order.
std::optional<QString> search_app_asar_near(const QString& path,
    int max_depth = NEARBY_SEARCH_MAX_DEPTH, int max_dirs = NEARBY_SEARCH_MAX_DIRS);

// The archive for what the user typed or picked: by recognition, else by the nearby search.
std::optional<AsarMatch> try_find_app_asar(const QString& text);

// Why a typed path leads to no archive, for the line under the path field.
enum class TypedPathProblem {
    none, // found
    empty, // nothing typed
    missing, // the path does not exist
    no_launcher_exe, // a folder without "RSI Launcher.exe" and without folders to search
    no_app_asar, // "RSI Launcher.exe" is there, its resources/app.asar is not
    nothing_nearby, // no launcher here and none in the folders below
};

struct TypedPathCheck {
    std::optional<AsarMatch> match;
    TypedPathProblem problem = TypedPathProblem::none;
};

// `try_find_app_asar`, and when it finds nothing, the reason. Reads the disk; may take a while
// on a large tree, so the path page runs it off the window's thread.
TypedPathCheck check_typed_path(const QString& text);

} // namespace jov
