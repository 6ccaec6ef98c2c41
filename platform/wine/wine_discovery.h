// Finding, watching and starting an RSI Launcher that lives in a Wine prefix (plain Wine,
// Lutris, Bottles, Steam's Proton, the community helper script). All of it reads files below a
// home folder and a /proc tree given in `WineEnvironment`, so tests use fake ones. Empty
// answers on Windows.
#pragma once

#include "platform/shell/discovery.h"

#include <optional>
#include <string>
#include <vector>

namespace jov::platform {

// True where the launcher can only live in a Wine prefix (every system but Windows).
bool wine_host();

struct WineEnvironment {
    std::string home; // $HOME
    std::string config_home; // $XDG_CONFIG_HOME, else home/.config
    std::string data_home; // $XDG_DATA_HOME, else home/.local/share
    std::string proc_root = "/proc";
    std::string path; // $PATH, where `wine` is looked for
    long uid = -1; // whose processes count; -1: this process's user
};
WineEnvironment system_wine_environment();

// Where a prefix came from; the detection label is "found in {source} {prefix}".
inline constexpr const char* WINE_SOURCE_RUNNING = "the running launcher's Wine prefix";
inline constexpr const char* WINE_SOURCE_LUG = "LUG helper prefix";
inline constexpr const char* WINE_SOURCE_LUTRIS = "Lutris prefix";
inline constexpr const char* WINE_SOURCE_BOTTLES = "Bottles prefix";
inline constexpr const char* WINE_SOURCE_STEAM = "Steam Proton prefix";
inline constexpr const char* WINE_SOURCE_DESKTOP = "Wine desktop entry prefix";
inline constexpr const char* WINE_SOURCE_USUAL = "Wine prefix";

// The launcher's folder inside a prefix, and where the nearby search starts.
inline constexpr const char* WINE_LAUNCHER_FOLDER
    = "drive_c/Program Files/Roberts Space Industries/RSI Launcher";
inline constexpr const char* WINE_PROGRAM_FILES = "drive_c/Program Files";

// Bounds of the search, so a home folder with thousands of games stays quick. Each source has
// its own budget of prefixes, so a hundred Proton games never crowd out the helper's prefix.
inline constexpr std::size_t WINE_MAX_PREFIXES = 128; // per source
inline constexpr std::size_t WINE_MAX_FOLDER_ENTRIES = 512; // Lutris games, bottles, compatdata
inline constexpr std::size_t WINE_MAX_FILE_BYTES = 1 << 20; // any one file read

struct WinePrefixCandidate {
    std::string prefix; // absolute, existing, links resolved
    std::string source; // one of WINE_SOURCE_*
    std::string exe; // a running launcher's executable, when the candidate came from one
};

// The distinct existing prefixes in search order: running launchers, the helper's
// winedir.conf, Lutris game files (also Flatpak Lutris's), bottles (also Flatpak Bottles' and
// bottles kept on another path), Wine's desktop entries, ~/Games/star-citizen and ~/.wine; the
// places where players record their prefix come before Steam's Proton prefixes, which are many
// and walked last. At most WINE_MAX_PREFIXES from each source.
std::vector<WinePrefixCandidate> wine_prefix_candidates(const WineEnvironment& env);

struct WineDiscovered {
    std::string app_asar;
    std::string prefix;
    std::string label; // "found in Lutris prefix /home/…"
};

// The first prefix in search order whose launcher folder, else whose nearby search from
// drive_c/Program Files, gives an install root with an archive.
std::optional<WineDiscovered> autofind_wine_app_asar(
    const RecognitionRules& rules, const WineEnvironment& env);
// Every prefix's install in the same order, each archive once.
std::vector<WineDiscovered> autofind_all_wine_app_asar(
    const RecognitionRules& rules, const WineEnvironment& env);

// A running launcher: a process of this user whose image is "RSI Launcher.exe" (Wine shows a
// Windows program's image path as its first argument) or a Wine loader started with it. A
// process that merely names the file among its arguments (an editor, `tail -f`) is none, and
// neither is this program.
struct WineLauncherProcess {
    int pid = 0;
    // From its WINEPREFIX (else Proton's STEAM_COMPAT_DATA_PATH/pfx, else ~/.wine) when its
    // environment is readable; a Flatpak's sandbox paths mapped back to the host's.
    std::optional<std::string> prefix;
    std::string exe; // the Linux path of the executable it names, when it can be told
};

enum class RunState { running, not_running, unknown };

// The launcher processes in /proc; `readable` false when /proc could not be listed.
std::vector<WineLauncherProcess> wine_launcher_processes(
    const WineEnvironment& env, bool* readable);

// Whether the launcher of the install that `install_path` lies in runs (any launcher when the
// path is empty): for an install inside a Wine prefix, a launcher process in that prefix; for
// one outside any prefix, a process whose executable is in that install's folder. A process
// whose prefix or executable cannot be told does not block a given install. unknown when
// /proc cannot be read.
RunState wine_launcher_state(const WineEnvironment& env, const std::string& install_path);

// The prefix a path lies in: the nearest ancestor that holds "drive_c" and has the path below
// that drive_c. Links resolved; nothing outside a prefix.
std::optional<std::string> wine_prefix_of(const std::string& path);
// The prefix an install lies in, also when its folders are links out of the prefix (a
// "Roberts Space Industries" folder moved to another disk): the path as written first, then
// its real path, then the known prefixes whose launcher folders lead to it.
std::optional<std::string> wine_prefix_of_install(
    const WineEnvironment& env, const std::string& path);

// A Windows path ("C:\\Program Files\\x.exe") as the Linux path inside `prefix`: through its
// dosdevices links, drive_c for C: when those are missing. A Linux path stays as it is.
std::optional<std::string> linux_path_in_prefix(const std::string& prefix, const std::string& path);

// How the player starts the launcher of a prefix, as Finish does it.
enum class WineStartWay {
    helper_script, // <prefix>/sc-launch.sh, the community helper's launch script
    helper_runner, // the Wine runner the helper keeps in <prefix>/runners
    bottles, // bottles-cli, or the Flatpak's
    steam, // steam://rungameid/ of the non-Steam shortcut
    proton, // <proton>/proton run, with Steam's compat variables
    desktop_entry, // Wine's own menu entry for the prefix
    lutris_runner, // the Wine runner of the Lutris game in that prefix
    wine, // `wine` on PATH
    none, // nothing here can start it; `manual_command` says what the player may run
};

// The argument list (program first), the environment entries to add, the working folder.
struct WineLaunchPlan {
    WineStartWay way = WineStartWay::none;
    std::vector<std::string> args;
    std::vector<std::string> environment; // NAME=value
    std::string working_folder;
    std::string prefix;
    std::string manual_command; // for `none`: a shell command line, or empty (start it in Steam)
};

// The way to start `exe` in its prefix: a community helper prefix through its launch script,
// else its runner, else `wine`; a bottle through bottles-cli (or the Flatpak's), `wine` only
// when Bottles is absent; a Proton prefix through Steam's shortcut, else its own Proton, never
// `wine`; other prefixes through Wine's menu entry, Lutris's runner, or `wine`. Nothing when
// `exe` is in no prefix.
std::optional<WineLaunchPlan> wine_launch_plan(const WineEnvironment& env, const std::string& exe);

// A program's full path from the PATH of `env`; empty when it is not there.
std::string find_on_path(const WineEnvironment& env, const std::string& name);

} // namespace jov::platform
