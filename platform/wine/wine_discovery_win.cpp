/*
 * Supplies the Wine lookups with fixed answers that all mean "nothing found": false, unknown, an
 * empty list or string, or no value. No function looks at the environment, rules or paths passed
 * in, and none keeps state, so calls may come in any order.
 */
#include "platform/wine/wine_discovery.h"

namespace jov::platform {

// Windows runs the launcher itself: there are no Wine prefixes to look into.

bool wine_host()
{
    return false;
}

WineEnvironment system_wine_environment()
{
    return {};
}

std::vector<WinePrefixCandidate> wine_prefix_candidates(const WineEnvironment&)
{
    return {};
}

std::optional<WineDiscovered> autofind_wine_app_asar(
    const RecognitionRules&, const WineEnvironment&)
{
    return std::nullopt;
}

std::vector<WineDiscovered> autofind_all_wine_app_asar(
    const RecognitionRules&, const WineEnvironment&)
{
    return {};
}

std::vector<WineLauncherProcess> wine_launcher_processes(const WineEnvironment&, bool* readable)
{
    // The flag tells the caller that the empty list means processes could not be read, not that
    // none were running. It is optional, so null is skipped.
    if (readable)
        *readable = false;
    return {};
}

RunState wine_launcher_state(const WineEnvironment&, const std::string&)
{
    return RunState::unknown;
}

std::optional<std::string> wine_prefix_of(const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> linux_path_in_prefix(const std::string&, const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> wine_prefix_of_install(const WineEnvironment&, const std::string&)
{
    return std::nullopt;
}

std::optional<WineLaunchPlan> wine_launch_plan(const WineEnvironment&, const std::string&)
{
    return std::nullopt;
}

std::string find_on_path(const WineEnvironment&, const std::string&)
{
    return {};
}

} // namespace jov::platform
