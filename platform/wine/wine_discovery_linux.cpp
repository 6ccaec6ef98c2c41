/*
 * Gathers candidate Wine prefixes from running processes, from the records other programs keep and
 * from Steam's libraries, then searches them for a launcher install, tells whether it runs and
 * plans how to start it. The add_ functions feed one PrefixList in a fixed order, and that order
 * decides both which prefix is tried first and which source label it keeps. wine_prefix_of_install
 * leads from a path back to its prefix; the run state and the launch plan both build on it. A
 * WineLaunchPlan passes through the plan_ functions until one returns true. Prefixes are compared
 * as real paths, and nothing is cached, so each call reads the disk and the process list afresh.
 */
#include "platform/wine/wine_discovery.h"

#include "platform/system/environment.h"
#include "platform/system/text.h"
#include "platform/wine/wine_sources.h"
#include "platform/wine/wine_yaml.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace jov::platform {

namespace {

// Kept in lower case, but compared through iequals, so the case a process uses in its arguments
// makes no difference.
constexpr std::string_view LAUNCHER_EXE = "rsi launcher.exe";

// Up to `limit` bytes of a regular file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit)
{
    // The file type is checked after the open, so the open itself must be harmless: O_NONBLOCK
    // keeps a pipe without a writer from hanging the search, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    struct stat st { };
    // /proc files report size 0 but are regular; pipes and devices are left alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[8192];
        while (out.size() < limit) {
            // The request shrinks near the end so `out` can't grow past `limit`: with a limit of
            // 10000 the first read asks for 8192 bytes and, if that is filled, the next for 1808.
            // A longer file is cut there and still returned.
            const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
            // A signal arrived before any data did; nothing is lost by asking again.
            if (n < 0 && errno == EINTR)
                continue;
            // A real read error drops the bytes gathered so far, so callers don't parse a text
            // that broke off midway. An empty file is different: it gives an empty string, not
            // nothing.
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    } else {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return out;
}

// Resolves every link, and needs each part of the path to exist. Its result is the identity used
// for prefixes in this code, so compare two paths only after both went through here.
std::optional<std::string> real_path(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    // With a null buffer realpath allocates the result itself, which is why it is copied and then
    // freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt; // missing, or a loop of links
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool is_file(const std::string& path)
{
    // stat follows links, so a link to a regular file counts as one.
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::string& path)
{
    // The file test is needed as well: a folder that may be entered also passes X_OK.
    return is_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// The names in a folder, sorted so every run looks in the same order; at most `limit`.
std::vector<std::string> folder_names(const std::string& folder, std::size_t limit)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A missing or unreadable folder gives an empty list, so callers can loop over places that may
    // not exist without checking first.
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        names.push_back(name);
        if (names.size() >= limit)
            break;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool ends_with(std::string_view s, std::string_view tail)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the tail.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool iequals(std::string_view a, std::string_view b)
{
    // Equal sizes are a precondition of this std::equal, which has no end for `b`. The casts
    // matter too: tolower is undefined for negative char values, as bytes of UTF-8 text can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

// A recorded prefix as an absolute path: "~" is the home folder; relative ones mean nothing
// without knowing who wrote them and are dropped.
std::optional<std::string> expand_path(const WineEnvironment& env, const std::string& value)
{
    if (value.empty())
        return std::nullopt;
    if (value == "~")
        return env.home;
    // With the home folder /home/a, "~/Games/x" becomes "/home/a/Games/x". A form such as
    // "~other/x" matches none of these cases and is dropped by the test for a leading slash.
    if (value.compare(0, 2, "~/") == 0)
        return env.home.empty() ? std::nullopt
                                : std::optional(join_path(env.home, value.substr(2)));
    if (value.compare(0, 6, "$HOME/") == 0)
        return env.home.empty() ? std::nullopt
                                : std::optional(join_path(env.home, value.substr(6)));
    if (value.front() != '/')
        return std::nullopt;
    return value;
}

// The ordered, distinct prefixes; two are the same when their real paths are.
class PrefixList {
public:
    // Takes an optional so that a reader's result can be passed straight in. The first call for a
    // real path wins: a later one is ignored together with its source and exe, so callers must add
    // the more telling source first.
    void add(const WineEnvironment& env, const std::optional<std::string>& recorded,
        const char* source, const std::string& exe = {})
    {
        if (!recorded)
            return;
        // The key is the label's text, not its pointer, and a new source starts at 0. The count
        // rises only when a prefix is accepted, so missing folders and duplicates cost nothing of
        // the budget.
        std::size_t& used = _used[source];
        if (used >= WINE_MAX_PREFIXES)
            return;
        const std::optional<std::string> path = expand_path(env, *recorded);
        if (!path || !is_folder(*path))
            return;
        const std::optional<std::string> real = real_path(*path);
        // insert reports false for a path already listed: if ~/.wine is a link to
        // ~/Games/star-citizen, the two give one entry.
        if (!real || !_seen.insert(*real).second)
            return;
        _list.push_back({ *real, source, exe });
        ++used;
    }
    // Moves the list out, so call it once, after the last add.
    std::vector<WinePrefixCandidate> take() { return std::move(_list); }

private:
    // Real paths accepted so far, over all sources together.
    std::unordered_set<std::string> _seen;
    // Accepted prefixes by source label, checked against WINE_MAX_PREFIXES.
    std::map<std::string, std::size_t> _used;
    std::vector<WinePrefixCandidate> _list;
};

// The file name of a Windows or Linux path.
std::string_view any_file_name(std::string_view path)
{
    // Cuts at whichever separator comes last, so "C:\Games\RSI Launcher.exe" and "/opt/RSI
    // Launcher.exe" both give "RSI Launcher.exe".
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Asks for a letter, a colon and a separator. "C:" and "C:x.exe" fail, which lets
// linux_path_in_prefix cut exactly three characters without looking again.
bool is_drive_path(std::string_view p)
{
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':'
        && (p[2] == '\\' || p[2] == '/');
}

// Lists the entries in the order they are to be tried; the named ones may not exist, and callers
// skip what read_small_file can't read.
std::vector<std::string> desktop_entry_files(const WineEnvironment& env)
{
    std::vector<std::string> files;
    const std::string menu
        = join_path(env.data_home, "applications/wine/Programs/Roberts Space Industries");
    const std::string named = join_path(menu, "RSI Launcher.desktop");
    // Goes first because plan_desktop_entry takes the first entry that fits; the loop below leaves
    // this name out so it isn't read twice.
    files.push_back(named);
    for (const std::string& name : folder_names(menu, WINE_MAX_FOLDER_ENTRIES)) {
        if (ends_with(name, ".desktop") && name != "RSI Launcher.desktop")
            files.push_back(join_path(menu, name));
    }
    if (!env.home.empty())
        files.push_back(join_path(env.home, "Desktop/RSI Launcher.desktop"));
    return files;
}

// The two .var/app folders are relative to the home folder and must be joined to it, while the _ID
// constants are the names handed to `flatpak run`.
constexpr const char* LUTRIS_FLATPAK = ".var/app/net.lutris.Lutris";
constexpr const char* BOTTLES_FLATPAK_ID = "com.usebottles.bottles";
constexpr const char* BOTTLES_FLATPAK = ".var/app/com.usebottles.bottles";
constexpr const char* STEAM_FLATPAK_ID = "com.valvesoftware.Steam";

// Looks below both the config and the data folder, and at the Flatpak's pair when a home folder is
// known. The 512-name limit applies to each folder and counts other files in it too.
std::vector<std::string> lutris_game_files(const WineEnvironment& env)
{
    std::vector<std::string> files;
    std::vector<std::string> folders
        = { join_path(env.config_home, "lutris/games"), join_path(env.data_home, "lutris/games") };
    if (!env.home.empty()) {
        // Flatpak Lutris keeps both folders inside its own sandbox folder.
        const std::string flatpak = join_path(env.home, LUTRIS_FLATPAK);
        folders.push_back(join_path(flatpak, "config/lutris/games"));
        folders.push_back(join_path(flatpak, "data/lutris/games"));
    }
    for (const std::string& folder : folders) {
        for (const std::string& name : folder_names(folder, WINE_MAX_FOLDER_ENTRIES)) {
            if (ends_with(name, ".yml") || ends_with(name, ".yaml"))
                files.push_back(join_path(folder, name));
        }
    }
    return files;
}

// Places where Steam may be, unchecked and possibly links to one another. Order matters:
// plan_steam takes the first that exists as the client folder, and the first with a matching
// shortcut.
std::vector<std::string> steam_roots(const WineEnvironment& env)
{
    if (env.home.empty())
        return {};
    return { join_path(env.home, ".steam/steam"), join_path(env.data_home, "Steam"),
        join_path(env.home, ".var/app/com.valvesoftware.Steam/.local/share/Steam"),
        join_path(env.home, ".var/app/com.valvesoftware.Steam/data/Steam") };
}

// An unreadable process list simply adds nothing here, hence the null flag. The exe travels along
// so that app_asar_in can try the running launcher's own folder first.
void add_running(const WineEnvironment& env, PrefixList& list)
{
    for (const WineLauncherProcess& p : wine_launcher_processes(env, nullptr)) {
        // Without a readable environment the default prefix is the best guess.
        const std::optional<std::string> prefix = p.prefix
            ? p.prefix
            : (env.home.empty() ? std::nullopt : std::optional(join_path(env.home, ".wine")));
        list.add(env, prefix, WINE_SOURCE_RUNNING, p.exe);
    }
}

// The native Bottles folder, then the Flatpak's; neither is checked for existence here.
std::vector<std::string> bottles_folders(const WineEnvironment& env)
{
    if (env.home.empty())
        return {};
    return { join_path(env.data_home, "bottles/bottles"),
        join_path(env.home, std::string(BOTTLES_FLATPAK) + "/data/bottles/bottles") };
}

// The bottles: each folder of a bottles folder, or the path its placeholder.yml names for a
// bottle kept elsewhere.
std::vector<std::string> bottle_paths(const WineEnvironment& env)
{
    std::vector<std::string> out;
    for (const std::string& folder : bottles_folders(env)) {
        for (const std::string& name : folder_names(folder, WINE_MAX_FOLDER_ENTRIES)) {
            const std::string bottle = join_path(folder, name);
            const auto placeholder
                = read_small_file(join_path(bottle, "placeholder.yml"), WINE_MAX_FILE_BYTES);
            // A recorded "/mnt/b/rsi/bottle.yml" loses its last 11 characters below and becomes
            // "/mnt/b/rsi". Without a placeholder, or without a path in it, the folder itself is
            // the bottle.
            std::optional<std::string> elsewhere
                = placeholder ? read_bottles_placeholder_path(*placeholder) : std::nullopt;
            // Some versions name the bottle's bottle.yml rather than its folder.
            if (elsewhere && ends_with(*elsewhere, "/bottle.yml"))
                elsewhere->resize(elsewhere->size() - 11);
            // May name a folder that is gone, for instance on a disk that isn't mounted.
            // PrefixList::add and the real_path comparison in plan_bottles both pass over such a
            // path.
            out.push_back(elsewhere ? *elsewhere : bottle);
        }
    }
    return out;
}

// Returns a real path, because plan_helper compares it with plan.prefix, which is one. Each
// failure on the way ends in an empty string, which can't equal a prefix.
std::string helper_winedir(const WineEnvironment& env)
{
    const auto conf = read_small_file(
        join_path(env.config_home, "starcitizen-lug/winedir.conf"), WINE_MAX_FILE_BYTES);
    const auto recorded = conf ? read_winedir_conf(*conf) : std::nullopt;
    const auto expanded = recorded ? expand_path(env, *recorded) : std::nullopt;
    return expanded ? real_path(*expanded).value_or(std::string()) : std::string();
}

// The order of these blocks is the search order. A prefix recorded in several places keeps the
// label of the first, so moving a block changes both results and labels.
void add_recorded(const WineEnvironment& env, PrefixList& list)
{
    if (const auto conf = read_small_file(
            join_path(env.config_home, "starcitizen-lug/winedir.conf"), WINE_MAX_FILE_BYTES))
        list.add(env, read_winedir_conf(*conf), WINE_SOURCE_LUG);

    for (const std::string& file : lutris_game_files(env)) {
        if (const auto yml = read_small_file(file, WINE_MAX_FILE_BYTES))
            list.add(env, read_lutris_game_prefix(*yml), WINE_SOURCE_LUTRIS);
    }

    for (const std::string& bottle : bottle_paths(env))
        list.add(env, bottle, WINE_SOURCE_BOTTLES);

    for (const std::string& file : desktop_entry_files(env)) {
        const auto text = read_small_file(file, WINE_MAX_FILE_BYTES);
        // Each step needs the one before it: no text, no Exec line or a line that can't be split
        // leaves `args` empty, and the entry is skipped.
        const auto exec = text ? read_desktop_exec(*text) : std::nullopt;
        const auto args = exec ? split_desktop_exec(*exec) : std::nullopt;
        if (args)
            list.add(env, wineprefix_of_command(*args), WINE_SOURCE_DESKTOP);
    }

    // Both usual places go through expand_path like recorded ones, so without a home folder they
    // drop out.
    list.add(env, std::string("~/Games/star-citizen"), WINE_SOURCE_USUAL);
    list.add(env, std::string("~/.wine"), WINE_SOURCE_USUAL);
}

// Steam's libraries, real paths, each once.
std::vector<std::string> steam_library_paths(const WineEnvironment& env)
{
    std::vector<std::string> libraries;
    for (const std::string& root : steam_roots(env)) {
        // The root is itself a library, so it is listed even when libraryfolders.vdf is missing or
        // names nothing.
        libraries.push_back(root);
        if (const auto vdf = read_small_file(
                join_path(root, "steamapps/libraryfolders.vdf"), WINE_MAX_FILE_BYTES)) {
            for (const std::string& lib : read_steam_library_folders(*vdf))
                libraries.push_back(lib);
        }
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& lib : libraries) {
        // The roots are often links to the same folder, so duplicates are removed by real path
        // after everything is gathered. Libraries that no longer exist fall out here too.
        const std::optional<std::string> real = real_path(lib);
        if (real && seen.insert(*real).second)
            out.push_back(*real);
    }
    return out;
}

// Takes every app folder of each library; those without a pfx folder are dropped by the list.
// Names sort as text, so "1000" is tried before "228".
void add_proton(const WineEnvironment& env, PrefixList& list)
{
    for (const std::string& lib : steam_library_paths(env)) {
        const std::string compatdata = join_path(lib, "steamapps/compatdata");
        for (const std::string& app : folder_names(compatdata, WINE_MAX_FOLDER_ENTRIES))
            list.add(env, join_path(join_path(compatdata, app), "pfx"), WINE_SOURCE_STEAM);
    }
}

std::optional<std::string> apply_rule(
    const RecognitionRules::PathRule& rule, const std::string& path)
{
    // A rule that isn't set counts as one that found nothing, so callers can try one after another
    // without checking first.
    if (!rule)
        return std::nullopt;
    return rule(path);
}

// Compares the bare file name, in exact case, so "/opt/x/bin/wine64" counts and "winecfg" doesn't.
bool is_wine_loader(std::string_view program)
{
    const std::string_view name = any_file_name(program);
    return name == "wine" || name == "wine64" || name == "wine-preloader"
        || name == "wine64-preloader" || name == "proton" || name == "wine.exe";
}

// The launcher a process runs, as its command line shows it: the image itself (Wine puts a
// Windows program's path first), or the first argument of a Wine loader; empty otherwise.
std::string launcher_image(const std::vector<std::string>& args)
{
    // Reads the roles by position. "wine start /unix /p/RSI Launcher.exe" gives the last argument,
    // while "tail -f /p/RSI Launcher.exe" ends at the loader test, because its first word is no
    // loader.
    if (args.empty())
        return {};
    if (iequals(any_file_name(args[0]), LAUNCHER_EXE))
        return args[0];
    if (!is_wine_loader(args[0]))
        return {};
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "run" || args[i] == "waitforexitandrun" || args[i] == "start"
            || args[i] == "/unix")
            continue; // proton's verbs, `wine start /unix`
        // The first argument that isn't a verb decides, whatever follows. "wine notepad.exe RSI
        // Launcher.exe" therefore gives nothing: the launcher is only a file being opened there.
        return iequals(any_file_name(args[i]), LAUNCHER_EXE) ? args[i] : std::string();
    }
    return {};
}

// A path as a Flatpak's process sees it, as the host sees it: the sandbox keeps the home's
// dot-folders in ~/.var/app/<id>, so a home path that is not there on the host but is there is
// mapped to it.
std::string host_path(
    const WineEnvironment& env, const std::string& path, const std::optional<std::string>& app)
{
    // The id becomes one folder name below .var/app, so an empty id or one with a slash can't be
    // used, and the path stays as it was.
    if (!app || app->empty() || app->find('/') != std::string::npos || env.home.empty())
        return path;
    // The trailing slash keeps "/home/anna/x" from matching a home folder of "/home/ann".
    const std::string home = env.home + "/";
    if (path.compare(0, home.size(), home) != 0)
        return path;
    const std::string rel = path.substr(home.size());
    // Already a path in a sandbox folder, or a folder that does exist on the host: mapping it
    // again would point elsewhere.
    if (rel.compare(0, 9, ".var/app/") == 0 || is_folder(path))
        return path;
    // For the app net.lutris.Lutris, "/home/a/Games/x" becomes
    // "/home/a/.var/app/net.lutris.Lutris/Games/x". It is used only if that folder exists;
    // otherwise the path is returned unchanged.
    const std::string mapped = join_path(join_path(env.home, ".var/app/" + *app), rel);
    return is_folder(mapped) ? mapped : path;
}

std::optional<std::string> prefix_from_environ(
    const WineEnvironment& env, const std::string& environ)
{
    const std::optional<std::string> app = environ_value(environ, "FLATPAK_ID");
    // A WINEPREFIX that is present settles the matter. If it can't be made absolute the answer is
    // nothing, not the default prefix, since the process would then be tied to a prefix it doesn't
    // use.
    if (auto value = environ_value(environ, "WINEPREFIX")) {
        const auto expanded = expand_path(env, *value);
        return expanded ? std::optional(host_path(env, *expanded, app)) : std::nullopt;
    }
    // Proton sets WINEPREFIX only in its own children; the launcher's parent has this.
    if (auto compat = environ_value(environ, "STEAM_COMPAT_DATA_PATH")) {
        // The variable names the folder above the prefix: ".../compatdata/123" gives
        // ".../compatdata/123/pfx".
        const auto expanded = expand_path(env, *compat);
        return expanded ? std::optional(host_path(env, join_path(*expanded, "pfx"), app))
                        : std::nullopt;
    }
    // Wine's default prefix is in the home folder of the process's own user.
    const std::optional<std::string> home = environ_value(environ, "HOME");
    if (home && !home->empty() && home->front() == '/')
        return join_path(*home, ".wine");
    // The process has no usable HOME, so the home folder of the given environment stands in for
    // it.
    if (!env.home.empty())
        return join_path(env.home, ".wine");
    return std::nullopt;
}

} // namespace

bool wine_host()
{
    return true;
}

WineEnvironment system_wine_environment()
{
    // proc_root and uid keep their defaults; the -1 is turned into the current user when processes
    // are listed.
    WineEnvironment env;
    env.home = environment_variable("HOME").value_or(std::string());
    // Without a home folder the fallback stays empty, not a bare "/.config" at the root of the
    // file system.
    env.config_home
        = environment_variable("XDG_CONFIG_HOME")
              .value_or(env.home.empty() ? std::string() : join_path(env.home, ".config"));
    env.data_home
        = environment_variable("XDG_DATA_HOME")
              .value_or(env.home.empty() ? std::string() : join_path(env.home, ".local/share"));
    env.path = environment_variable("PATH").value_or(std::string());
    return env;
}

std::vector<WinePrefixCandidate> wine_prefix_candidates(const WineEnvironment& env)
{
    PrefixList list;
    // Must come first: a running launcher's prefix is usually recorded elsewhere too, and if that
    // record were added before it, this entry would be dropped as a duplicate and its exe lost.
    add_running(env, list);
    add_recorded(env, list);
    add_proton(env, list);
    return list.take();
}

namespace {

// The archive of the launcher in one candidate prefix: a running launcher's own folder, else
// the usual launcher folder, else the nearby search from drive_c/Program Files.
std::optional<std::string> app_asar_in(const RecognitionRules& rules, const WinePrefixCandidate& c)
{
    // Set for candidates that came from a process. If the rules don't recognise its folder, or
    // find no archive there, the search goes on with the usual places in the prefix.
    if (!c.exe.empty()) {
        if (const auto root = apply_rule(rules.root_from_path, c.exe)) {
            if (auto asar = apply_rule(rules.app_asar_from_root, *root))
                return asar;
        }
    }
    if (const auto root
        = apply_rule(rules.root_from_path, join_path(c.prefix, WINE_LAUNCHER_FOLDER))) {
        if (auto asar = apply_rule(rules.app_asar_from_root, *root))
            return asar;
    }
    const std::string program_files = join_path(c.prefix, WINE_PROGRAM_FILES);
    // Last resort, tried when the usual folder gave no archive, for installs with another folder
    // name below Program Files.
    if (is_folder(program_files))
        return apply_rule(rules.app_asar_near, program_files);
    return std::nullopt;
}

WineDiscovered discovered(const WinePrefixCandidate& c, const std::string& asar)
{
    return WineDiscovered { asar, c.prefix, "found in " + std::string(c.source) + " " + c.prefix };
}

} // namespace

std::optional<WineDiscovered> autofind_wine_app_asar(
    const RecognitionRules& rules, const WineEnvironment& env)
{
    // Running launchers first, and their own folder before anything else in their prefix.
    for (const WinePrefixCandidate& c : wine_prefix_candidates(env)) {
        // Prefixes without an archive are passed over. The whole candidate list exists before this
        // loop starts, so stopping early saves archive searches but not the collecting.
        if (const std::optional<std::string> asar = app_asar_in(rules, c))
            return discovered(c, *asar);
    }
    return std::nullopt;
}

std::vector<WineDiscovered> autofind_all_wine_app_asar(
    const RecognitionRules& rules, const WineEnvironment& env)
{
    std::vector<WineDiscovered> all;
    std::unordered_set<std::string> seen;
    for (const WinePrefixCandidate& c : wine_prefix_candidates(env)) {
        if (const std::optional<std::string> asar = app_asar_in(rules, c)) {
            // The prefixes are distinct, but two of them can still lead to the same archive. The
            // first keeps it, with its own prefix and label; the comparison is by the path's text.
            if (seen.insert(*asar).second)
                all.push_back(discovered(c, *asar));
        }
    }
    return all;
}

// Reports each matching process even when its prefix or exe stays unknown; what to make of such an
// entry is left to the caller.
std::vector<WineLauncherProcess> wine_launcher_processes(const WineEnvironment& env, bool* readable)
{
    std::vector<WineLauncherProcess> out;
    DIR* dir = ::opendir(env.proc_root.c_str());
    if (readable)
        *readable = dir != nullptr;
    if (!dir)
        return out;
    std::vector<int> pids;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // Process folders are the ones named by digits alone, which leaves out "self" or
        // "meminfo". At most nine digits means at most 999999999, which fits an int, so atoi can't
        // overflow.
        if (name.empty() || name.size() > 9
            || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pids.push_back(std::atoi(e->d_name));
    }
    ::closedir(dir);
    // A /proc without a single process is not /proc.
    if (pids.empty() && readable)
        *readable = false;
    // Gives the same order on each run; with several launchers running, the lowest pid's prefix is
    // then the first candidate.
    std::sort(pids.begin(), pids.end());

    const long me = env.uid >= 0 ? env.uid : static_cast<long>(::getuid());
    const int self = static_cast<int>(::getpid());
    for (const int pid : pids) {
        if (pid == self)
            continue; // this program may well name the launcher in its own arguments
        const std::string base = join_path(env.proc_root, std::to_string(pid));
        // Another user's launcher runs in another user's prefixes.
        struct stat owner { };
        // A failing stat usually means that the process ended since the folder was listed, which
        // is no error.
        if (::stat(base.c_str(), &owner) != 0 || static_cast<long>(owner.st_uid) != me)
            continue;
        // Kernel threads have an empty command line; they name no launcher and fall out just
        // below.
        const auto cmdline = read_small_file(join_path(base, "cmdline"), 64 * 1024);
        if (!cmdline)
            continue;
        const std::string named = launcher_image(split_nul_args(*cmdline));
        if (named.empty())
            continue;
        WineLauncherProcess p;
        p.pid = pid;
        // May fail for lack of permission. The process is then kept without a prefix, and
        // add_running falls back to ~/.wine for it.
        if (const auto environ = read_small_file(join_path(base, "environ"), WINE_MAX_FILE_BYTES))
            p.prefix = prefix_from_environ(env, *environ);
        // This has to follow the prefix step, because a drive path can be translated only inside a
        // known prefix. Without one, exe stays empty.
        if (!named.empty() && named.front() == '/') {
            p.exe = named;
        } else if (is_drive_path(named) && p.prefix) {
            p.exe = linux_path_in_prefix(*p.prefix, named).value_or(std::string());
        } else if (!is_drive_path(named)) {
            // Relative to the folder the process runs in.
            char cwd[PATH_MAX];
            // readlink doesn't end its result with a null, so the length it returns is what bounds
            // the text.
            const ssize_t n = ::readlink(join_path(base, "cwd").c_str(), cwd, sizeof cwd - 1);
            if (n > 0) {
                // Run from /p/drive_c/x, the name "bin\RSI Launcher.exe" becomes
                // "/p/drive_c/x/bin/RSI Launcher.exe".
                std::string rel = named;
                std::replace(rel.begin(), rel.end(), '\\', '/');
                p.exe = join_path(std::string(cwd, static_cast<std::size_t>(n)), rel);
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

RunState wine_launcher_state(const WineEnvironment& env, const std::string& install_path)
{
    bool readable = false;
    const std::vector<WineLauncherProcess> found = wine_launcher_processes(env, &readable);
    // Not being able to look is kept apart from not_running, so a caller can't mistake a failed
    // check for a stopped launcher.
    if (!readable)
        return RunState::unknown;
    // When there is one it is already a real path, so the loop below has to resolve just the
    // process's side.
    const std::optional<std::string> prefix
        = install_path.empty() ? std::nullopt : wine_prefix_of_install(env, install_path);
    // Outside a prefix, the install's own folder (the path's folder when it is a file).
    std::string folder = real_path(install_path).value_or(std::string());
    // A path that doesn't exist leaves `folder` empty, and then no process can match by its
    // folder.
    if (!folder.empty() && !is_folder(folder))
        folder = folder.substr(0, folder.find_last_of('/'));
    for (const WineLauncherProcess& p : found) {
        if (install_path.empty())
            return RunState::running;
        if (prefix) {
            // A process whose prefix cannot be told is no reason to hold this one back.
            if (p.prefix && real_path(*p.prefix).value_or(*p.prefix) == *prefix)
                return RunState::running;
            // For an install in a prefix the prefix alone decides; the process's executable isn't
            // looked at.
            continue;
        }
        const std::optional<std::string> exe = p.exe.empty() ? std::nullopt : real_path(p.exe);
        // The added slash makes this a test for "inside": "/opt/rsi-old/x.exe" doesn't match the
        // folder "/opt/rsi".
        if (exe && !folder.empty() && exe->compare(0, folder.size() + 1, folder + "/") == 0)
            return RunState::running;
    }
    return RunState::not_running;
}

std::optional<std::string> wine_prefix_of(const std::string& path)
{
    std::optional<std::string> real = real_path(path);
    if (!real)
        return std::nullopt;
    // Walk up until the folder above is a prefix: the one whose "drive_c" we are in.
    std::string current = *real;
    // "/h/p/drive_c/x/a.exe" goes up through a.exe and x to drive_c and returns "/h/p". Walking
    // upwards makes the nearest prefix win when one lies inside another, and "/" ends the walk.
    while (current.size() > 1) {
        const std::size_t cut = current.find_last_of('/');
        const std::string parent = cut == 0 ? "/" : current.substr(0, cut);
        if (current.substr(cut + 1) == "drive_c")
            return parent;
        current = parent;
    }
    return std::nullopt;
}

std::optional<std::string> linux_path_in_prefix(const std::string& prefix, const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    if (!is_drive_path(path) || prefix.empty())
        return std::nullopt;
    // Drops the drive part: "C:\Games\x.exe" leaves "Games/x.exe". The case of the rest stays as
    // written, and whether the file exists isn't checked.
    std::string rest = path.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // Wine names its device links in lower case, so "C:" and "c:" must both lead to dosdevices/c:.
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    const std::string device = join_path(prefix, std::string("dosdevices/") + letter + ":");
    // Preferred over drive_c because the link shows where the drive really leads; for letters
    // other than C it is the one source there is.
    if (is_folder(device))
        return join_path(device, rest);
    if (letter == 'c')
        return join_path(join_path(prefix, "drive_c"), rest);
    return std::nullopt;
}

std::string find_on_path(const WineEnvironment& env, const std::string& name)
{
    std::size_t start = 0;
    // The `<=` allows a last round for the empty entry after a trailing colon, which is then
    // skipped like other empty ones. The first folder with a runnable file wins, as in a shell.
    while (start <= env.path.size()) {
        std::size_t end = env.path.find(':', start);
        if (end == std::string::npos)
            end = env.path.size();
        const std::string folder = env.path.substr(start, end - start);
        // An empty or relative entry would mean the current folder: never used.
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = join_path(folder, name);
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

namespace {

// "/a/b" gives "/a", and "/a" gives "/". The result is not empty, so a loop that climbs with it
// ends at the root.
std::string parent_of(const std::string& path)
{
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
}

// Strictly below: a folder isn't below itself, and "/a/bc" isn't below "/a/b". Both paths should
// be real paths, since the comparison is plain text.
bool is_below(const std::string& path, const std::string& folder)
{
    return !folder.empty() && path.size() > folder.size() + 1
        && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// A shell command line for the player to run by hand, each word quoted where it needs it.
std::string shell_line(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty())
            line.push_back(' ');
        const std::size_t eq = w.find('=');
        // An equals sign makes an assignment only if it comes before any slash, space or quote, so
        // "/x/a=b" is an ordinary word. The name must stay outside the quotes: WINEPREFIX='/a b'
        // sets a variable, while the same text quoted whole would be taken as a command.
        const bool assignment
            = eq != std::string::npos && eq > 0 && w.find_first_of(" '\"$\\/") > eq;
        const std::string name = assignment ? w.substr(0, eq + 1) : std::string();
        const std::string value = assignment ? w.substr(eq + 1) : w;
        // An empty value also has to be quoted, or the word would vanish from the line.
        if (value.find_first_of(" \t'\"$\\`!*?[](){};&|<>#~") == std::string::npos
            && !value.empty()) {
            line += name + value;
            continue;
        }
        // Inside single quotes just the quote itself is special. It is closed, escaped and opened
        // again: it's becomes 'it'\''s'.
        line += name + "'";
        for (const char c : value)
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += "'";
    }
    return line;
}

std::string program_on_path_or_at(const WineEnvironment& env, const std::string& program)
{
    // A name with a slash is a place, not something to look up, which is how a shell treats it
    // too.
    if (program.find('/') != std::string::npos)
        return is_executable_file(program) ? program : std::string();
    return find_on_path(env, program);
}

// The community helper's prefix: its launch script, its runners folder, or its winedir.conf.
bool plan_helper(const WineEnvironment& env, WineLaunchPlan& plan, const std::string& exe)
{
    const std::string script = join_path(plan.prefix, "sc-launch.sh");
    const std::string runners = join_path(plan.prefix, "runners");
    // One of the three signs is enough. False means "not this kind of prefix" and leaves the plan
    // untouched for the next planner; true ends the planning, even when nothing was found to start
    // it with.
    if (!is_file(script) && !is_folder(runners) && helper_winedir(env) != plan.prefix)
        return false;
    if (is_executable_file(script)) {
        plan.way = WineStartWay::helper_script;
        // The script is run without arguments, so `exe` plays no part in this way.
        plan.args = { script };
        return true;
    }
    // The runner its launch script names, else the one runner it installed.
    std::string runner;
    if (const auto text = read_small_file(script, WINE_MAX_FILE_BYTES)) {
        if (auto folder = read_helper_wine_path(*text)) {
            // Only a variable at the very start is replaced: "${WINEPREFIX}/runners/r/bin" becomes
            // the same path below plan.prefix. Others stay as they are and fail the test for an
            // executable.
            for (const char* var : { "${WINEPREFIX}", "$WINEPREFIX" }) {
                if (folder->compare(0, std::strlen(var), var) == 0)
                    folder = plan.prefix + folder->substr(std::strlen(var));
            }
            const auto expanded = expand_path(env, *folder);
            // The script's path is the folder that holds `wine` itself, unlike the search below,
            // which adds bin/wine to each runner folder.
            if (expanded && is_executable_file(join_path(*expanded, "wine")))
                runner = join_path(*expanded, "wine");
        }
    }
    if (runner.empty()) {
        for (const std::string& name : folder_names(runners, WINE_MAX_FOLDER_ENTRIES)) {
            const std::string wine = join_path(join_path(runners, name), "bin/wine");
            if (is_executable_file(wine))
                runner = wine; // sorted: the last is the newest of the usual names
        }
    }
    if (!runner.empty()) {
        plan.way = WineStartWay::helper_runner;
        plan.args = { runner, exe };
        return true;
    }
    // Uses the WINEPREFIX entry that wine_launch_plan put into the environment; without it `wine`
    // would open its default prefix.
    if (const std::string wine = find_on_path(env, "wine"); !wine.empty()) {
        plan.way = WineStartWay::wine;
        plan.args = { wine, exe };
        return true;
    }
    // `way` stays none and `args` empty; the command line is all the player gets.
    plan.manual_command = shell_line({ "WINEPREFIX=" + plan.prefix, "wine", exe });
    return true;
}

// A Proton prefix: <library>/steamapps/compatdata/<app id>/pfx.
bool plan_steam(const WineEnvironment& env, WineLaunchPlan& plan, const std::string& exe)
{
    // For "/s/steamapps/compatdata/123/pfx", `compat` is the path up to 123 and `app` is "123".
    const std::string compat = parent_of(plan.prefix);
    const std::string app = compat.substr(compat.find_last_of('/') + 1);
    // The empty test isn't covered by the digits test, because all_of is true for an empty text.
    if (path_file_name(plan.prefix) != "pfx" || app.empty()
        || !std::all_of(app.begin(), app.end(), [](char c) { return c >= '0' && c <= '9'; })
        || path_file_name(parent_of(compat)) != "compatdata")
        return false;
    // Takes WINEPREFIX out again: Steam and Proton choose the prefix themselves, from the game or
    // the compat folder.
    plan.environment.clear();

    // The non-Steam shortcut whose prefix this is, or whose target is this launcher.
    std::optional<std::uint64_t> game_id;
    std::string steam_root;
    for (const std::string& root : steam_roots(env)) {
        const std::string userdata = join_path(root, "userdata");
        for (const std::string& user : folder_names(userdata, WINE_MAX_FOLDER_ENTRIES)) {
            const auto vdf = read_small_file(
                join_path(userdata, user + "/config/shortcuts.vdf"), WINE_MAX_FILE_BYTES);
            if (!vdf)
                continue;
            for (const SteamShortcut& s : read_steam_shortcuts(*vdf)) {
                const std::uint32_t id = steam_shortcut_appid(s);
                const auto target = real_path(unquoted_shortcut_path(s.exe));
                // Two ways to match: the shortcut's id equals the folder name in compatdata, or
                // its target is this very executable. `exe` is a real path already, so the target
                // is resolved before comparing.
                if (std::to_string(id) == app || (target && *target == exe)) {
                    game_id = steam_shortcut_game_id(id);
                    // Remembered because the shortcut is known to the Steam that owns this root,
                    // and that decides between the native and the Flatpak command below.
                    steam_root = root;
                    break;
                }
            }
            if (game_id)
                break;
        }
        if (game_id)
            break;
    }
    if (game_id) {
        const std::string url = "steam://rungameid/" + std::to_string(*game_id);
        const bool flatpak_steam = steam_root.find("/.var/app/") != std::string::npos;
        const std::string steam = find_on_path(env, "steam");
        const std::string flatpak = find_on_path(env, "flatpak");
        // The native command is used unless the shortcut belongs to the Flatpak's Steam and
        // `flatpak` is there to run it. If neither command fits, the Proton way below is tried.
        if (!steam.empty() && !(flatpak_steam && !flatpak.empty())) {
            plan.way = WineStartWay::steam;
            plan.args = { steam, url };
            return true;
        }
        if (!flatpak.empty() && flatpak_steam) {
            plan.way = WineStartWay::steam;
            plan.args = { flatpak, "run", STEAM_FLATPAK_ID, url };
            return true;
        }
    }

    // No shortcut: the Proton that made the prefix, as Steam would run it.
    const auto info = read_small_file(join_path(compat, "config_info"), WINE_MAX_FILE_BYTES);
    const auto proton_folder = info ? read_proton_folder(*info) : std::nullopt;
    const std::string proton = proton_folder ? join_path(*proton_folder, "proton") : std::string();
    std::string client;
    // Proton needs to know Steam's own folder; the first root that exists is taken, with links
    // resolved.
    for (const std::string& root : steam_roots(env)) {
        if (const auto real = real_path(root); real && is_folder(*real)) {
            client = *real;
            break;
        }
    }
    if (!proton.empty() && is_executable_file(proton) && !client.empty()) {
        plan.way = WineStartWay::proton;
        plan.args = { proton, "run", exe };
        // Proton gets the folder above pfx, not the prefix itself, and adds "pfx" on its own.
        plan.environment
            = { "STEAM_COMPAT_DATA_PATH=" + compat, "STEAM_COMPAT_CLIENT_INSTALL_PATH=" + client };
        return true;
    }
    // Never the system's Wine: it would turn a Proton prefix into something Proton rejects.
    plan.manual_command.clear();
    // True although `way` is still none: returning false would hand the prefix to the later
    // planners, which end at plain `wine`.
    return true;
}

// A bottle: its bottle.yml, or a folder that Bottles lists.
bool plan_bottles(const WineEnvironment& env, WineLaunchPlan& plan, const std::string& exe)
{
    const auto yml = read_small_file(join_path(plan.prefix, "bottle.yml"), WINE_MAX_FILE_BYTES);
    // Catches bottles without a readable bottle.yml. Both sides are real paths, and a bottle that
    // doesn't exist gives nothing, which never equals the prefix.
    bool listed = false;
    for (const std::string& bottle : bottle_paths(env))
        listed = listed || real_path(bottle) == std::optional(plan.prefix);
    if (!yml && !listed)
        return false;
    // bottles-cli wants the bottle's name, which may differ from its folder's; the folder name is
    // used when the file gives none.
    const std::string name = (yml ? read_bottle_name(*yml) : std::nullopt)
                                 .value_or(std::string(path_file_name(plan.prefix)));
    // Bottles finds the prefix from the bottle's name, so WINEPREFIX is taken out here and put
    // back for the plain `wine` case below.
    plan.environment.clear();
    const bool in_flatpak
        = !env.home.empty() && is_below(plan.prefix, join_path(env.home, BOTTLES_FLATPAK));
    const bool flatpak_installed
        = !env.home.empty() && is_folder(join_path(env.home, BOTTLES_FLATPAK));
    const std::string cli = find_on_path(env, "bottles-cli");
    // Left empty unless the Flatpak's folder exists in the home, so a system with `flatpak` but
    // without this app doesn't get a command that can't work.
    const std::string flatpak = flatpak_installed ? find_on_path(env, "flatpak") : std::string();
    const std::vector<std::string> run = { "run", "-b", name, "-e", exe };
    // The native command comes first, except for a bottle inside the Flatpak's folder when that
    // Flatpak can be run, since such a bottle belongs to the Flatpak.
    if (!cli.empty() && !(in_flatpak && !flatpak.empty())) {
        plan.way = WineStartWay::bottles;
        plan.args = { cli };
        plan.args.insert(plan.args.end(), run.begin(), run.end());
        return true;
    }
    // Also reached for a bottle outside the Flatpak's folder when there is no native bottles-cli.
    if (!flatpak.empty()) {
        plan.way = WineStartWay::bottles;
        plan.args = { flatpak, "run", "--command=bottles-cli", BOTTLES_FLATPAK_ID };
        plan.args.insert(plan.args.end(), run.begin(), run.end());
        return true;
    }
    // Bottles is not there to ask: the system's Wine is the one left.
    plan.environment = { "WINEPREFIX=" + plan.prefix };
    if (const std::string wine = find_on_path(env, "wine"); !wine.empty()) {
        plan.way = WineStartWay::wine;
        plan.args = { wine, exe };
        return true;
    }
    plan.manual_command = shell_line({ "bottles-cli", "run", "-b", name, "-e", exe });
    return true;
}

// Wine's own menu entry for this prefix, as the desktop would run it.
bool plan_desktop_entry(const WineEnvironment& env, WineLaunchPlan& plan)
{
    for (const std::string& file : desktop_entry_files(env)) {
        const auto text = read_small_file(file, WINE_MAX_FILE_BYTES);
        const auto exec = text ? read_desktop_exec(*text) : std::nullopt;
        auto args = exec ? split_desktop_exec(*exec) : std::nullopt;
        if (!args)
            continue;
        const auto recorded = wineprefix_of_command(*args);
        const auto expanded = recorded ? expand_path(env, *recorded) : std::nullopt;
        // An entry for another prefix, or for one that no longer exists, is passed over; matching
        // the prefix is what ties an entry to this install.
        if (!expanded || real_path(*expanded) != std::optional(plan.prefix))
            continue;
        // `env` and `wine` are looked up on PATH like the desktop would; a missing one leaves
        // the entry unused.
        const std::string full = program_on_path_or_at(env, args->front());
        if (full.empty())
            continue;
        // The other words stay as the entry has them, including the program it starts, which is
        // why this planner takes no `exe`.
        args->front() = full;
        plan.way = WineStartWay::desktop_entry;
        plan.args = std::move(*args);
        return true;
    }
    return false;
}

// Lutris's configured runner for a game in this prefix.
std::string lutris_runner(const WineEnvironment& env, const std::string& prefix)
{
    for (const std::string& file : lutris_game_files(env)) {
        const auto yml = read_small_file(file, WINE_MAX_FILE_BYTES);
        const auto recorded = yml ? read_lutris_game_prefix(*yml) : std::nullopt;
        const auto expanded = recorded ? expand_path(env, *recorded) : std::nullopt;
        if (!expanded || real_path(*expanded) != std::optional(prefix))
            continue;
        // `yml` is set at this point, because `recorded` could only come from it.
        const auto version = read_lutris_wine_version(*yml);
        // The version is used as one folder name below the runners folder, so a value that would
        // lead to another place is skipped.
        if (!version || version->find('/') != std::string::npos || *version == ".."
            || *version == ".")
            continue;
        std::vector<std::string> folders = { join_path(env.data_home, "lutris/runners/wine") };
        if (!env.home.empty())
            folders.push_back(
                join_path(env.home, std::string(LUTRIS_FLATPAK) + "/data/lutris/runners/wine"));
        for (const std::string& folder : folders) {
            // Runners come in two layouts: plain Wine builds have bin/wine, Proton builds keep it
            // below files. A version that isn't installed sends the search on to the next game
            // file.
            for (const char* rel : { "bin/wine", "files/bin/wine" }) {
                const std::string wine = join_path(join_path(folder, *version), rel);
                if (is_executable_file(wine))
                    return wine;
            }
        }
    }
    return {};
}

// The known prefixes whose drive_c, Program Files or launcher folders lead to `real`.
std::optional<std::string> prefix_linking_to(const WineEnvironment& env, const std::string& real)
{
    // Collects all candidates again, process scan included, so callers should try cheaper ways
    // first. It must not be called from the code that gathers candidates, or the two would call
    // each other without end.
    for (const WinePrefixCandidate& c : wine_prefix_candidates(env)) {
        // If "Roberts Space Industries" in /h/p is a link to /mnt/rsi, the real path "/mnt/rsi/RSI
        // Launcher/x.exe" lies below the third entry's target, so the answer is /h/p.
        for (const char* rel : { "drive_c", WINE_PROGRAM_FILES,
                 "drive_c/Program Files/Roberts Space Industries", WINE_LAUNCHER_FOLDER }) {
            const auto linked = real_path(join_path(c.prefix, rel));
            if (linked && (is_below(real, *linked) || *linked == real))
                return c.prefix;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> wine_prefix_of_install(
    const WineEnvironment& env, const std::string& path)
{
    // A relative path would depend on the current folder, and climbing its text would not reach a
    // real root.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    // As written: the folder holding "drive_c", whatever links lie below it.
    std::string current = path;
    while (current.size() > 1) {
        const std::string parent = parent_of(current);
        if (current.substr(current.find_last_of('/') + 1) == "drive_c") {
            // The name alone isn't enough: the parent must exist and hold a drive_c folder. If
            // not, the climb goes on, as an outer drive_c may still fit.
            if (const auto real = real_path(parent); real && is_folder(join_path(*real, "drive_c")))
                return real;
        }
        current = parent;
    }
    // Covers a path that enters a prefix through a link from outside, where "drive_c" shows up
    // only once the links are resolved.
    if (auto prefix = wine_prefix_of(path))
        return prefix;
    // The slowest way comes last: here neither the written nor the real path has a usable drive_c
    // in it.
    const auto real = real_path(path);
    return real ? prefix_linking_to(env, *real) : std::nullopt;
}

std::optional<WineLaunchPlan> wine_launch_plan(const WineEnvironment& env, const std::string& exe)
{
    const std::optional<std::string> real_exe = real_path(exe);
    if (!real_exe)
        return std::nullopt;
    // Asks with `exe` as given, not with its real path, because resolving the links may already
    // have led out of the prefix.
    const std::optional<std::string> prefix = wine_prefix_of_install(env, exe);
    if (!prefix)
        return std::nullopt;
    WineLaunchPlan plan;
    plan.prefix = *prefix;
    plan.working_folder = parent_of(*real_exe);
    // The default for all ways; planners for which it would be wrong clear or replace it.
    plan.environment = { "WINEPREFIX=" + *prefix };
    // The order goes from the most specific kind of prefix to the most general, and the first true
    // ends it. A planner that returns false hasn't changed the plan, so the next starts from the
    // same values.
    if (plan_helper(env, plan, *real_exe) || plan_steam(env, plan, *real_exe)
        || plan_bottles(env, plan, *real_exe) || plan_desktop_entry(env, plan))
        return plan;
    std::string wine = lutris_runner(env, *prefix);
    // Set in advance and replaced below if Lutris has no runner for this prefix.
    plan.way = WineStartWay::lutris_runner;
    if (wine.empty()) {
        wine = find_on_path(env, "wine");
        plan.way = WineStartWay::wine;
    }
    if (wine.empty()) {
        plan.way = WineStartWay::none;
        // `args` stays empty in this case, so callers must look at `way` before they run anything.
        plan.manual_command = shell_line({ "WINEPREFIX=" + *prefix, "wine", *real_exe });
        return plan;
    }
    plan.args = { wine, *real_exe };
    return plan;
}

} // namespace jov::platform
