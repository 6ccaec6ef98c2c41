// Administrator rights and the elevated restart.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace jov::platform {

// Whether this build talks to Windows; elevation only exists there.
bool is_windows();

// IsUserAnAdmin; false when the call cannot be made. Other systems answer true: there is
// nothing to elevate to.
bool is_user_admin();

// The name of the user who owns `path` (its number when it has no name), when that is not the
// user this process runs as; nothing when it is, when the path cannot be looked at, and on
// Windows, where ownership does not decide writing.
std::optional<std::string> path_owner_if_other(const std::string& path);

// The full path of the running program, UTF-8; empty when unknown.
std::string own_executable_path();

// ShellExecuteW(nullptr, "runas", exe, parameters, nullptr, SW_SHOWNORMAL); returns its result
// as a number (greater than 32 means the start was accepted). Other systems: 0.
long long shell_execute_runas(const std::string& exe_utf8, const std::string& parameters_utf8);

// Test seam: replaces the ShellExecuteW call (the arguments are what would have been passed,
// already converted to UTF-16). Pass an empty function to clear.
using ShellExecuteHook = std::function<long long(
    const std::wstring& verb, const std::wstring& exe, const std::wstring& parameters, int show)>;
void set_shell_execute_hook(ShellExecuteHook hook);

// Ends the process at once with the given code, running no destructors or handlers.
[[noreturn]] void exit_process_now(int code);

} // namespace jov::platform
