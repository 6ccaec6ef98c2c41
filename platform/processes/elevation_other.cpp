#include "platform/processes/elevation.h"

#include <climits>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace jov::platform {

namespace {
std::mutex g_hook_mutex;
ShellExecuteHook g_hook;

std::wstring to_wide(const std::string& s)
{
    // Enough for the seam, which only ever sees ASCII command lines in practice.
    std::wstring out;
    out.reserve(s.size());
    for (unsigned char c : s)
        out.push_back(static_cast<wchar_t>(c));
    return out;
}
} // namespace

bool is_windows()
{
    return false;
}
bool is_user_admin()
{
    return true;
}

std::optional<std::string> path_owner_if_other(const std::string& path)
{
    struct stat st { };
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid())
        return std::nullopt;
    std::vector<char> buf(16384);
    struct passwd entry { };
    struct passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buf.data(), buf.size(), &found) == 0 && found
        && found->pw_name && *found->pw_name)
        return std::string(found->pw_name);
    return std::to_string(st.st_uid);
}

std::string own_executable_path()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

void set_shell_execute_hook(ShellExecuteHook hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

long long shell_execute_runas(const std::string& exe_utf8, const std::string& parameters_utf8)
{
    std::lock_guard lock(g_hook_mutex);
    if (g_hook)
        return g_hook(L"runas", to_wide(exe_utf8), to_wide(parameters_utf8), 1);
    return 0;
}

void exit_process_now(int code)
{
    _exit(code);
}

} // namespace jov::platform
