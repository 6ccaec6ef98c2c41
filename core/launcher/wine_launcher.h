// The launcher inside a Wine prefix, as Linux players run it: where Auto search looks, whether
// it runs, and how Finish starts it. The file and /proc reading lives in
// platform/wine_discovery.h; this side adds the program's recognition rules.
#pragma once

#include "core/launcher/launcher_install.h"
#include "platform/wine/wine_discovery.h"

#include <QLatin1String>
#include <QString>

#include <optional>

namespace jov {

// Test seam: the home folder, /proc and PATH that the Wine functions read; nothing: the
// system's own.
void set_wine_environment_override(std::optional<platform::WineEnvironment> env);
platform::WineEnvironment wine_environment();

// Labels of launchers found in a Wine prefix begin with this ("found in Lutris prefix …").
inline constexpr QLatin1String WINE_FOUND_LABEL_START("found in ");

// The first launcher found in the Wine prefixes, in search order; nothing on Windows.
std::optional<AsarMatch> autofind_wine_app_asar();

enum class LauncherRunState { running, not_running, unknown };

// Whether the launcher runs: tasklist on Windows (never unknown there); elsewhere a process in
// /proc whose command line names it, in the Wine prefix of the archive's install where that
// can be told, and unknown when /proc cannot be read. The process-running test seam of
// process_check.h answers first when it is set.
LauncherRunState launcher_run_state(const QString& asar_path);

// The line the finish page shows for each way of starting the launcher in its prefix.
QString wine_start_way_text(platform::WineStartWay way);

// How Finish starts the launcher of this archive in its Wine prefix: the plan, whether it can,
// and the line that says how (or, when nothing here can, what the player may run instead).
struct WineStart {
    platform::WineLaunchPlan plan;
    bool possible = false;
    QString text;
};
// Nothing for an install in no prefix, and always on Windows.
std::optional<WineStart> wine_start_for(const QString& asar_path);

// Why Finish cannot start the launcher of this archive from here: that line when nothing can
// start it. Empty when it can, and always on Windows.
QString wine_start_unavailable_reason(const QString& asar_path);

} // namespace jov
