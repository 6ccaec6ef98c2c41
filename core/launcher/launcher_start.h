// How the launcher may be started: never with administrator rights. An elevated instance (the
// one the elevated restart made) hands the start to the desktop shell, which runs unelevated;
// where the shell cannot be asked, the user is told to start it normally.
#pragma once

#include <optional>

namespace jov {

enum class LauncherStartWay {
    direct, // this process is not elevated: start it ourselves
    through_desktop_shell, // elevated: the desktop shell starts it with the user's own rights
    not_possible, // elevated and no shell to ask: offer no start
};

LauncherStartWay launcher_start_way(bool elevated, bool shell_reachable);

// The way for this process now (elevation of its token, the desktop shell reachable).
LauncherStartWay current_launcher_start_way();

// Test seam: the two facts in place of the system's answers; nothing clears it.
struct LauncherStartFacts {
    bool elevated = false;
    bool shell_reachable = false;
};
void set_launcher_start_facts_override(std::optional<LauncherStartFacts> facts);

} // namespace jov
