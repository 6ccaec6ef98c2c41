/*
 * Fixed answers where there is no desktop shell: not elevated, not reachable, and a start is
 * unavailable.
 */
#include "platform/shell/shell_start.h"

namespace jov::platform {

bool is_process_elevated()
{
    return false;
}

ShellStartResult start_through_desktop_shell(const std::string&, const std::string&)
{
    return { false, true, {} };
}

bool desktop_shell_reachable()
{
    return false;
}

} // namespace jov::platform
