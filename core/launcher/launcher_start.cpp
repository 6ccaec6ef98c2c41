/*
 * Decides how the launcher can be started from two facts, whether this process is elevated and
 * whether the desktop shell is reachable, taking them from an override if one is set and from the
 * platform otherwise.
 */
#include "core/launcher/launcher_start.h"

#include "platform/shell/shell_start.h"

#include <mutex>

namespace jov {

namespace {
// Guards g_override, which is both written and read under this lock.
std::mutex g_mutex;
std::optional<LauncherStartFacts> g_override;
} // namespace

LauncherStartWay launcher_start_way(bool elevated, bool shell_reachable)
{
    if (!elevated)
        return LauncherStartWay::direct;
    return shell_reachable ? LauncherStartWay::through_desktop_shell
                           : LauncherStartWay::not_possible;
}

void set_launcher_start_facts_override(std::optional<LauncherStartFacts> facts)
{
    // Passing std::nullopt removes the override, and the platform is asked again.
    std::lock_guard lock(g_mutex);
    g_override = facts;
}

LauncherStartWay current_launcher_start_way()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return launcher_start_way(g_override->elevated, g_override->shell_reachable);
    }
    const bool elevated = platform::is_process_elevated();
    // The shell is probed only in an elevated process, because launcher_start_way ignores that
    // fact otherwise. The lock is already released at this point.
    return launcher_start_way(elevated, elevated && platform::desktop_shell_reachable());
}

} // namespace jov
