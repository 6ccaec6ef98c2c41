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

// Bounds of the search, so a home folder with thousands of games stays quick.
inline constexpr std::size_t WINE_MAX_PREFIXES = 128;
inline constexpr std::size_t WINE_MAX_FOLDER_ENTRIES = 512; // Lutris games, bottles, compatdata
inline constexpr std::size_t WINE_MAX_FILE_BYTES = 1 << 20; // any one file read

struct WinePrefixCandidate {
    std::string prefix; // absolute, existing, links resolved
    std::string source; // one of WINE_SOURCE_*
    std::string exe; // a running launcher's executable, when the candidate came from one
};

// The distinct existing prefixes in search order: running launchers, the helper's
// winedir.conf, Lutris game files, bottles, Steam's Proton prefixes, Wine's desktop entries,
// then ~/Games/star-citizen and ~/.wine. At most WINE_MAX_PREFIXES.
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

// A running process whose command line names "RSI Launcher.exe".
struct WineLauncherProcess {
    int pid = 0;
    std::optional<std::string>
        prefix; // from its WINEPREFIX (else ~/.wine) when environ is readable
    std::string exe; // the Linux path of the executable it names, when it can be told
};

enum class RunState { running, not_running, unknown };

// The launcher processes in /proc; `readable` false when /proc could not be listed.
std::vector<WineLauncherProcess> wine_launcher_processes(
    const WineEnvironment& env, bool* readable);

// Whether the launcher of the install that `install_path` lies in runs (any launcher when the
// path is empty): for an install inside a Wine prefix, a launcher process in that prefix; for
// one outside any prefix, a process whose executable is in that install's folder. A process
// whose prefix or executable cannot be told counts. unknown when /proc cannot be read.
RunState wine_launcher_state(const WineEnvironment& env, const std::string& install_path);

// The prefix a path lies in: the nearest ancestor that holds "drive_c" and has the path below
// that drive_c. Links resolved; nothing outside a prefix.
std::optional<std::string> wine_prefix_of(const std::string& path);

// A Windows path ("C:\\Program Files\\x.exe") as the Linux path inside `prefix`: through its
// dosdevices links, drive_c for C: when those are missing. A Linux path stays as it is.
std::optional<std::string> linux_path_in_prefix(const std::string& prefix, const std::string& path);

// How to start a launcher that lies in a prefix: the argument list (program first), the
// environment entries to add, the working folder.
struct WineLaunchPlan {
    std::vector<std::string> args;
    std::vector<std::string> environment; // NAME=value
    std::string working_folder;
};

// The first Wine desktop entry for the launcher whose WINEPREFIX is `prefix` gives the command;
// else Lutris's runner of a game file with that prefix, else `wine` on PATH, each started with
// WINEPREFIX=prefix and the executable as argument. Nothing when no Wine is found;
// `reason` then says why.
std::optional<WineLaunchPlan> wine_launch_plan(
    const WineEnvironment& env, const std::string& exe, std::string* reason);

// A program's full path from the PATH of `env`; empty when it is not there.
std::string find_on_path(const WineEnvironment& env, const std::string& name);

} // namespace jov::platform
