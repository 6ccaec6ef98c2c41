#include "core/launcher/wine_launcher.h"

#include "core/launcher/discovery.h"
#include "core/launcher/process_check.h"
#include "core/launcher/rsi_install.h"

#include <QFile>

#include <mutex>

namespace jov {

namespace {
std::mutex g_env_mutex;
std::optional<platform::WineEnvironment> g_env_override;

std::string local(const QString& path)
{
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
        if (g_env_override)
            return *g_env_override;
    }
    return platform::system_wine_environment();
}

LauncherRunState launcher_run_state(const QString& asar_path)
{
    if (process_running_override_set() || !platform::wine_host()) {
        return is_process_running_windows(RSI_LAUNCHER_EXE_NAME) ? LauncherRunState::running
                                                                 : LauncherRunState::not_running;
    }
    // The root of the chosen install: processes elsewhere are other installs' launchers.
    const std::optional<QString> root = rsi_launcher_root_from_path(asar_path);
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

QString wine_start_unavailable_reason(const QString& asar_path)
{
    const std::optional<QString> exe = resolve_rsi_exe_from_asar(asar_path);
    if (!exe || !platform::wine_host() || !platform::wine_prefix_of(local(*exe)))
        return {};
    std::string reason;
    if (platform::wine_launch_plan(wine_environment(), local(*exe), &reason))
        return {};
    return QString::fromStdString(reason);
}

} // namespace jov
