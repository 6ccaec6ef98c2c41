/*
 * Answers whether the launcher of an archive runs and how it can be started inside a Wine prefix.
 * Both questions go from the archive path to the install it belongs to, then to the platform's
 * Wine functions, which read the environment given by wine_environment(). The start plan comes
 * back with a line of text for the user. The one shared state is the environment override, guarded
 * by a mutex.
 */
#include "core/launcher/wine_launcher.h"

#include "core/launcher/discovery.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/process_check.h"

#include <QFile>

#include <mutex>

namespace jov {

namespace {
std::mutex g_env_mutex;
std::optional<platform::WineEnvironment> g_env_override;

std::string local(const QString& path)
{
    // Encodes the path the way Qt names files on this system, so the bytes match those on disk.
    return QFile::encodeName(path).toStdString();
}
} // namespace

void set_wine_environment_override(std::optional<platform::WineEnvironment> env)
{
    std::lock_guard lock(g_env_mutex);
    g_env_override = std::move(env);
}

platform::WineEnvironment wine_environment()
{
    {
        std::lock_guard lock(g_env_mutex);
        // Copied while the lock is held; the system's environment is read after the lock is
        // released.
        if (g_env_override)
            return *g_env_override;
    }
    return platform::system_wine_environment();
}

LauncherRunState launcher_run_state(const QString& asar_path)
{
    // A set test answer takes this branch on Linux too, ahead of any look at the prefix. The bool
    // it yields leaves no room for unknown.
    if (process_running_override_set() || !platform::wine_host()) {
        return is_process_running_windows(RSI_LAUNCHER_EXE_NAME) ? LauncherRunState::running
                                                                 : LauncherRunState::not_running;
    }
    // The root of the chosen install: processes elsewhere are other installs' launchers.
    const std::optional<QString> root = rsi_launcher_root_from_path(asar_path);
    // A path that recognition cannot trace to an install root is passed on as it is.
    const QString where = root ? *root : asar_path;
    switch (platform::wine_launcher_state(wine_environment(), local(where))) {
    case platform::RunState::running:
        return LauncherRunState::running;
    case platform::RunState::not_running:
        return LauncherRunState::not_running;
    case platform::RunState::unknown:
        break;
    }
    return LauncherRunState::unknown;
}

QString wine_start_way_text(platform::WineStartWay way)
{
    switch (way) {
    case platform::WineStartWay::helper_script:
    case platform::WineStartWay::helper_runner:
        return QStringLiteral("Starts RSI Launcher with the community helper's runner");
    case platform::WineStartWay::bottles:
        return QStringLiteral("Starts RSI Launcher through Bottles");
    case platform::WineStartWay::steam:
        return QStringLiteral("Starts RSI Launcher through Steam");
    case platform::WineStartWay::proton:
        return QStringLiteral("Starts RSI Launcher with this prefix's Proton");
    case platform::WineStartWay::desktop_entry:
        return QStringLiteral("Starts RSI Launcher with its Wine menu entry");
    case platform::WineStartWay::lutris_runner:
        return QStringLiteral("Starts RSI Launcher with Lutris's Wine runner");
    case platform::WineStartWay::wine:
        return QStringLiteral("Starts RSI Launcher with Wine");
    case platform::WineStartWay::none:
        break;
    }
    return {};
}

std::optional<WineStart> wine_start_for(const QString& asar_path)
{
    if (!platform::wine_host())
        return std::nullopt;
    const std::optional<QString> exe = resolve_rsi_exe_from_asar(asar_path);
    if (!exe)
        return std::nullopt;
    std::optional<platform::WineLaunchPlan> plan
        = platform::wine_launch_plan(wine_environment(), local(*exe));
    if (!plan)
        return std::nullopt;
    WineStart start;
    // Both are needed: a plan that names a way but has no arguments leaves nothing to run.
    start.possible = plan->way != platform::WineStartWay::none && !plan->args.empty();
    if (start.possible) {
        start.text = wine_start_way_text(plan->way);
    } else if (plan->manual_command.empty()) {
        // A Proton prefix without a shortcut or a Proton to run: only Steam can start it.
        start.text = QStringLiteral(
            "Steam cannot be asked from here: start RSI Launcher from your Steam library.");
    } else {
        start.text = QStringLiteral("No Wine found. To start RSI Launcher, run: ")
            + QString::fromStdString(plan->manual_command);
    }
    // Moved last, because the texts above still read the plan's way and manual command.
    start.plan = std::move(*plan);
    return start;
}

QString wine_start_unavailable_reason(const QString& asar_path)
{
    const std::optional<WineStart> start = wine_start_for(asar_path);
    // No prefix and a possible start both give an empty reason, so an empty result alone does not
    // prove that Wine can start it.
    if (!start || start->possible)
        return {};
    return start->text;
}

} // namespace jov
