// Starting a program as the desktop shell would: through the shell's own process, with the
// shell's rights. From an elevated instance this is how a program is started without
// administrator rights (the shell runs unelevated), so nothing it writes belongs to the
// administrator.
#pragma once

#include <string>

namespace jov::platform {

// Whether this process runs with an elevated token (TokenElevation). False on other systems
// and when it cannot be told.
bool is_process_elevated();

struct ShellStartResult {
    bool started = false;
    // The desktop shell could not be reached (no shell window, no dispatch); nothing was tried.
    bool unavailable = false;
    std::string error; // the system's description when it was tried and failed
};

// Asks the desktop's shell window (IShellWindows::FindWindowSW for the desktop, its view's
// IShellDispatch2) to ShellExecute `program` in `working_folder`. Other systems: unavailable.
ShellStartResult start_through_desktop_shell(
    const std::string& program, const std::string& working_folder);

// Whether start_through_desktop_shell could be asked at all right now.
bool desktop_shell_reachable();

} // namespace jov::platform
