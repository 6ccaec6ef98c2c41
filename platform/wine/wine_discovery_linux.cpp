#include "platform/wine/wine_discovery.h"

#include "platform/system/environment.h"
#include "platform/system/text.h"
#include "platform/wine/wine_sources.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace jov::platform {

namespace {

constexpr std::string_view LAUNCHER_EXE = "rsi launcher.exe";

// Up to `limit` bytes of a regular file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    struct stat st { };
    // /proc files report size 0 but are regular; pipes and devices are left alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[8192];
        while (out.size() < limit) {
            const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
            if (n < 0 && errno == EINTR)
                continue;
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

std::optional<std::string> real_path(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt; // missing, or a loop of links
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool is_file(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::string& path)
{
    return is_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// The names in a folder, sorted so every run looks in the same order; at most `limit`.
std::vector<std::string> folder_names(const std::string& folder, std::size_t limit)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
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
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool iequals(std::string_view a, std::string_view b)
{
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
    void add(const WineEnvironment& env, const std::optional<std::string>& recorded,
        const char* source, const std::string& exe = {})
    {
        if (!recorded || _list.size() >= WINE_MAX_PREFIXES)
            return;
        const std::optional<std::string> path = expand_path(env, *recorded);
        if (!path || !is_folder(*path))
            return;
        const std::optional<std::string> real = real_path(*path);
        if (!real || !_seen.insert(*real).second)
            return;
        _list.push_back({ *real, source, exe });
    }
    std::vector<WinePrefixCandidate> take() { return std::move(_list); }

private:
    std::unordered_set<std::string> _seen;
    std::vector<WinePrefixCandidate> _list;
};

std::vector<std::string> split_nul(const std::string& bytes)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        out.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The file name of a Windows or Linux path.
std::string_view any_file_name(std::string_view path)
{
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool is_drive_path(std::string_view p)
{
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':'
        && (p[2] == '\\' || p[2] == '/');
}

std::vector<std::string> desktop_entry_files(const WineEnvironment& env)
{
    std::vector<std::string> files;
    const std::string menu
        = join_path(env.data_home, "applications/wine/Programs/Roberts Space Industries");
    const std::string named = join_path(menu, "RSI Launcher.desktop");
    files.push_back(named);
    for (const std::string& name : folder_names(menu, WINE_MAX_FOLDER_ENTRIES)) {
        if (ends_with(name, ".desktop") && name != "RSI Launcher.desktop")
            files.push_back(join_path(menu, name));
    }
    if (!env.home.empty())
        files.push_back(join_path(env.home, "Desktop/RSI Launcher.desktop"));
    return files;
}

std::vector<std::string> lutris_game_files(const WineEnvironment& env)
{
    std::vector<std::string> files;
    for (const std::string& folder :
        { join_path(env.config_home, "lutris/games"), join_path(env.data_home, "lutris/games") }) {
        for (const std::string& name : folder_names(folder, WINE_MAX_FOLDER_ENTRIES)) {
            if (ends_with(name, ".yml") || ends_with(name, ".yaml"))
                files.push_back(join_path(folder, name));
        }
    }
    return files;
}

std::vector<std::string> steam_roots(const WineEnvironment& env)
{
    if (env.home.empty())
        return {};
    return { join_path(env.home, ".steam/steam"), join_path(env.data_home, "Steam"),
        join_path(env.home, ".var/app/com.valvesoftware.Steam/.local/share/Steam"),
        join_path(env.home, ".var/app/com.valvesoftware.Steam/data/Steam") };
}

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

void add_recorded(const WineEnvironment& env, PrefixList& list)
{
    if (const auto conf = read_small_file(
            join_path(env.config_home, "starcitizen-lug/winedir.conf"), WINE_MAX_FILE_BYTES))
        list.add(env, read_winedir_conf(*conf), WINE_SOURCE_LUG);

    for (const std::string& file : lutris_game_files(env)) {
        if (const auto yml = read_small_file(file, WINE_MAX_FILE_BYTES))
            list.add(env, read_lutris_game_prefix(*yml), WINE_SOURCE_LUTRIS);
    }

    if (!env.home.empty()) {
        for (const std::string& folder : { join_path(env.data_home, "bottles/bottles"),
                 join_path(env.home, ".var/app/com.usebottles.bottles/data/bottles/bottles") }) {
            for (const std::string& name : folder_names(folder, WINE_MAX_FOLDER_ENTRIES))
                list.add(env, join_path(folder, name), WINE_SOURCE_BOTTLES);
        }
    }

    std::vector<std::string> libraries;
    for (const std::string& root : steam_roots(env)) {
        libraries.push_back(root);
        if (const auto vdf = read_small_file(
                join_path(root, "steamapps/libraryfolders.vdf"), WINE_MAX_FILE_BYTES)) {
            for (const std::string& lib : read_steam_library_folders(*vdf))
                libraries.push_back(lib);
        }
    }
    std::unordered_set<std::string> seen_libraries;
    for (const std::string& lib : libraries) {
        const std::optional<std::string> real = real_path(lib);
        if (!real || !seen_libraries.insert(*real).second)
            continue;
        const std::string compatdata = join_path(*real, "steamapps/compatdata");
        for (const std::string& app : folder_names(compatdata, WINE_MAX_FOLDER_ENTRIES))
            list.add(env, join_path(join_path(compatdata, app), "pfx"), WINE_SOURCE_STEAM);
    }

    for (const std::string& file : desktop_entry_files(env)) {
        const auto text = read_small_file(file, WINE_MAX_FILE_BYTES);
        const auto exec = text ? read_desktop_exec(*text) : std::nullopt;
        const auto args = exec ? split_desktop_exec(*exec) : std::nullopt;
        if (args)
            list.add(env, wineprefix_of_command(*args), WINE_SOURCE_DESKTOP);
    }

    list.add(env, std::string("~/Games/star-citizen"), WINE_SOURCE_USUAL);
    list.add(env, std::string("~/.wine"), WINE_SOURCE_USUAL);
}

std::optional<std::string> apply_rule(
    const RecognitionRules::PathRule& rule, const std::string& path)
{
    if (!rule)
        return std::nullopt;
    return rule(path);
}

// The environment value `name` in /proc/<pid>/environ's bytes.
std::optional<std::string> environ_value(const std::string& bytes, std::string_view name)
{
    for (const std::string& entry : split_nul(bytes)) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0
            && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

} // namespace

bool wine_host()
{
    return true;
}

WineEnvironment system_wine_environment()
{
    WineEnvironment env;
    env.home = environment_variable("HOME").value_or(std::string());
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
    add_running(env, list);
    add_recorded(env, list);
    return list.take();
}

std::optional<WineDiscovered> autofind_wine_app_asar(
    const RecognitionRules& rules, const WineEnvironment& env)
{
    // Running launchers first, and their own folder before anything else in their prefix.
    for (const WinePrefixCandidate& c : wine_prefix_candidates(env)) {
        std::optional<std::string> asar;
        if (!c.exe.empty()) {
            if (const auto root = apply_rule(rules.root_from_path, c.exe))
                asar = apply_rule(rules.app_asar_from_root, *root);
        }
        if (!asar) {
            if (const auto root
                = apply_rule(rules.root_from_path, join_path(c.prefix, WINE_LAUNCHER_FOLDER)))
                asar = apply_rule(rules.app_asar_from_root, *root);
        }
        const std::string program_files = join_path(c.prefix, WINE_PROGRAM_FILES);
        if (!asar && is_folder(program_files))
            asar = apply_rule(rules.app_asar_near, program_files);
        if (asar)
            return WineDiscovered { *asar, c.prefix,
                "found in " + std::string(c.source) + " " + c.prefix };
    }
    return std::nullopt;
}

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
        if (name.empty() || name.size() > 9
            || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pids.push_back(std::atoi(e->d_name));
    }
    ::closedir(dir);
    // A /proc without a single process is not /proc.
    if (pids.empty() && readable)
        *readable = false;
    std::sort(pids.begin(), pids.end());

    for (const int pid : pids) {
        const std::string base = join_path(env.proc_root, std::to_string(pid));
        const auto cmdline = read_small_file(join_path(base, "cmdline"), 64 * 1024);
        if (!cmdline)
            continue;
        std::string named;
        for (const std::string& arg : split_nul(*cmdline)) {
            if (iequals(any_file_name(arg), LAUNCHER_EXE)) {
                named = arg;
                break;
            }
        }
        if (named.empty())
            continue;
        WineLauncherProcess p;
        p.pid = pid;
        if (const auto environ = read_small_file(join_path(base, "environ"), WINE_MAX_FILE_BYTES)) {
            // Wine's default prefix is in the home folder of the process's own user.
            const std::optional<std::string> home = environ_value(*environ, "HOME");
            if (auto value = environ_value(*environ, "WINEPREFIX"))
                p.prefix = expand_path(env, *value);
            else if (home && !home->empty())
                p.prefix = join_path(*home, ".wine");
            else if (!env.home.empty())
                p.prefix = join_path(env.home, ".wine");
        }
        if (!named.empty() && named.front() == '/') {
            p.exe = named;
        } else if (is_drive_path(named) && p.prefix) {
            p.exe = linux_path_in_prefix(*p.prefix, named).value_or(std::string());
        } else if (!is_drive_path(named)) {
            // Relative to the folder the process runs in.
            char cwd[PATH_MAX];
            const ssize_t n = ::readlink(join_path(base, "cwd").c_str(), cwd, sizeof cwd - 1);
            if (n > 0) {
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
    if (!readable)
        return RunState::unknown;
    const std::optional<std::string> prefix = wine_prefix_of(install_path);
    // Outside a prefix, the install's own folder (the path's folder when it is a file).
    std::string folder = real_path(install_path).value_or(std::string());
    if (!folder.empty() && !is_folder(folder))
        folder = folder.substr(0, folder.find_last_of('/'));
    for (const WineLauncherProcess& p : found) {
        if (install_path.empty())
            return RunState::running;
        if (prefix) {
            if (!p.prefix || real_path(*p.prefix).value_or(*p.prefix) == *prefix)
                return RunState::running;
            continue;
        }
        if (p.exe.empty())
            return RunState::running;
        const std::optional<std::string> exe = real_path(p.exe);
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
    std::string rest = path.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    const std::string device = join_path(prefix, std::string("dosdevices/") + letter + ":");
    if (is_folder(device))
        return join_path(device, rest);
    if (letter == 'c')
        return join_path(join_path(prefix, "drive_c"), rest);
    return std::nullopt;
}

std::string find_on_path(const WineEnvironment& env, const std::string& name)
{
    std::size_t start = 0;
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

std::optional<WineLaunchPlan> wine_launch_plan(
    const WineEnvironment& env, const std::string& exe, std::string* reason)
{
    if (reason)
        reason->clear();
    const std::optional<std::string> prefix = wine_prefix_of(exe);
    const std::optional<std::string> real_exe = real_path(exe);
    if (!prefix || !real_exe) {
        if (reason)
            *reason = "RSI Launcher.exe is not inside a Wine prefix.";
        return std::nullopt;
    }
    WineLaunchPlan plan;
    plan.working_folder = real_exe->substr(0, real_exe->find_last_of('/'));
    plan.environment = { "WINEPREFIX=" + *prefix };

    // The way the player starts it: Wine's own menu entry for this prefix.
    for (const std::string& file : desktop_entry_files(env)) {
        const auto text = read_small_file(file, WINE_MAX_FILE_BYTES);
        const auto exec = text ? read_desktop_exec(*text) : std::nullopt;
        auto args = exec ? split_desktop_exec(*exec) : std::nullopt;
        if (!args)
            continue;
        const auto recorded = wineprefix_of_command(*args);
        const auto expanded = recorded ? expand_path(env, *recorded) : std::nullopt;
        if (!expanded || real_path(*expanded) != prefix)
            continue;
        // `env` and `wine` are looked up on PATH like the desktop would; a missing one leaves
        // the entry unused.
        const std::string& program = args->front();
        const std::string full = program.find('/') != std::string::npos
            ? (is_executable_file(program) ? program : std::string())
            : find_on_path(env, program);
        if (full.empty())
            continue;
        args->front() = full;
        plan.args = std::move(*args);
        return plan;
    }

    // Lutris's configured runner for a game in this prefix.
    std::string wine;
    for (const std::string& file : lutris_game_files(env)) {
        const auto yml = read_small_file(file, WINE_MAX_FILE_BYTES);
        const auto recorded = yml ? read_lutris_game_prefix(*yml) : std::nullopt;
        const auto expanded = recorded ? expand_path(env, *recorded) : std::nullopt;
        if (!expanded || real_path(*expanded) != prefix)
            continue;
        const auto version = read_lutris_wine_version(*yml);
        if (!version || version->find('/') != std::string::npos)
            continue;
        const std::string runner
            = join_path(join_path(env.data_home, "lutris/runners/wine"), *version);
        for (const char* rel : { "bin/wine", "files/bin/wine" }) {
            if (is_executable_file(join_path(runner, rel))) {
                wine = join_path(runner, rel);
                break;
            }
        }
        if (!wine.empty())
            break;
    }
    if (wine.empty())
        wine = find_on_path(env, "wine");
    if (wine.empty()) {
        if (reason)
            *reason = "No Wine found: install Wine (the \"wine\" command) to start the launcher "
                      "from here.";
        return std::nullopt;
    }
    plan.args = { wine, *real_exe };
    return plan;
}

} // namespace jov::platform
