#include "platform/processes/elevation.h"

#include "platform/system/win_util.h"

#include <shellapi.h>

#include <mutex>
#include <vector>

namespace jov::platform {

namespace {
std::mutex g_hook_mutex;
ShellExecuteHook g_hook;
using IsUserAnAdminFn = BOOL(WINAPI*)();
using ShellExecuteWFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
} // namespace

bool is_windows()
{
    return true;
}

bool is_user_admin()
{
    win::SystemLibrary shell32(L"shell32.dll");
    auto fn = shell32.get<IsUserAnAdminFn>("IsUserAnAdmin");
    return fn && fn() != FALSE;
}

std::string own_executable_path()
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return win::narrow(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768)
            return {};
        buf.resize(buf.size() * 2);
    }
}

void set_shell_execute_hook(ShellExecuteHook hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

long long shell_execute_runas(const std::string& exe_utf8, const std::string& parameters_utf8)
{
    const std::wstring exe = win::widen(exe_utf8);
    const std::wstring params = win::widen(parameters_utf8);
    {
        std::lock_guard lock(g_hook_mutex);
        if (g_hook)
            return g_hook(L"runas", exe, params, SW_SHOWNORMAL);
    }
    win::SystemLibrary shell32(L"shell32.dll");
    auto fn = shell32.get<ShellExecuteWFn>("ShellExecuteW");
    if (!fn)
        return 0;
    HINSTANCE r = fn(nullptr, L"runas", exe.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
    return static_cast<long long>(reinterpret_cast<INT_PTR>(r));
}

std::optional<std::string> path_owner_if_other(const std::string&)
{
    return std::nullopt;
}

void exit_process_now(int code)
{
    ExitProcess(static_cast<UINT>(code));
}

} // namespace jov::platform
