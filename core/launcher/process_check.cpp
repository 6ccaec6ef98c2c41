#include "core/launcher/process_check.h"

#include "core/launcher/launcher_install.h"
#include "core/launcher/launcher_start.h"
#include "core/launcher/wine_launcher.h"
#include "platform/processes/process_list.h"
#include "platform/processes/process_run.h"
#include "platform/processes/process_start.h"
#include "platform/shell/shell_start.h"
#include "platform/system/text.h"
#include "platform/wine/wine_discovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace jov {

namespace {
std::mutex g_override_mutex;
ProcessRunningOverride g_override;
} // namespace

void set_process_running_override(ProcessRunningOverride answer)
{
    std::lock_guard lock(g_override_mutex);
    g_override = std::move(answer);
}

bool process_running_override_set()
{
    std::lock_guard lock(g_override_mutex);
    return static_cast<bool>(g_override);
}

bool tasklist_output_names_image(const QByteArray& output, const QString& image_name)
{
    // An empty name would be "found" in any output.
    if (image_name.isEmpty())
        return false;
    const std::string valid = platform::utf8_valid_only(
        std::string_view(output.constData(), static_cast<std::size_t>(output.size())));
    return QString::fromStdString(valid).toLower().contains(image_name.toLower());
}

std::optional<bool> tasklist_answer(const QByteArray& output, const QString& image_name)
{
    if (tasklist_output_names_image(output, image_name))
        return true;
    // tasklist's "no tasks" line. Its localised forms are not recognised on purpose: they
    // fall to the snapshot, which gives the same answer.
    for (const QByteArray& line : output.split('\n')) {
        if (line.trimmed().startsWith("INFO:"))
            return false;
    }
    return std::nullopt;
}

bool is_process_running_windows(const QString& image_name)
{
    // Called outside the lock: an answer that takes its time must not hold up other threads
    // that set or look at the seam.
    ProcessRunningOverride seam;
    {
        std::lock_guard lock(g_override_mutex);
        seam = g_override;
    }
    if (seam)
        return seam(image_name);
    // By its full path in the system folder: a tasklist.exe beside the installer (a downloads
    // folder) or on the search path must never be the one that runs.
    const std::string tasklist = platform::system_program_path("tasklist.exe");
    if (!tasklist.empty()) {
        if (const std::optional<bool> answer = tasklist_says_running(tasklist, image_name))
            return *answer;
    }
    // No answer from tasklist (Wine's prints nothing at all): the snapshot that discovery
    // also reads.
    return platform::process_name_running(image_name.toStdString()).value_or(false);
}

std::optional<bool> tasklist_says_running(const std::string& tasklist, const QString& image_name)
{
    const std::optional<platform::CapturedRun> run = platform::run_hidden_capture(
        tasklist, { "/NH", "/FO", "CSV", "/FI", "IMAGENAME eq " + image_name.toStdString() });
    if (!run || run->exit_code != 0)
        return std::nullopt;
    return tasklist_answer(QByteArray::fromStdString(run->output), image_name);
}

std::optional<QString> resolve_rsi_exe_from_asar(const QString& asar_path)
{
    const std::optional<QString> root = rsi_launcher_root_from_path(asar_path);
    if (!root)
        return std::nullopt;
    const QString exe = QDir::toNativeSeparators(QDir(*root).filePath(RSI_LAUNCHER_EXE_NAME));
    if (!QFileInfo(exe).isFile())
        return std::nullopt;
    return exe;
}

std::pair<bool, QString> launch_rsi_launcher_from_asar(const QString& asar_path)
{
    const std::optional<QString> exe = resolve_rsi_exe_from_asar(asar_path);
    if (!exe || !QFileInfo(*exe).isFile())
        return { false, LAUNCH_MESSAGE_NOT_FOUND };
    const QString root = QDir::toNativeSeparators(QFileInfo(*exe).path());
    if (const std::optional<WineStart> wine = wine_start_for(asar_path)) {
        // Linux cannot run the .exe itself: it starts the way the player starts it.
        if (!wine->possible)
            return { false, LAUNCH_MESSAGE_FAILED_PREFIX + wine->text };
        const platform::StartResult started = platform::start_detached(
            wine->plan.args, wine->plan.environment, wine->plan.working_folder);
        if (!started.started)
            return { false, LAUNCH_MESSAGE_FAILED_PREFIX + QString::fromStdString(started.error) };
        return { true, LAUNCH_MESSAGE_STARTED };
    }
    switch (current_launcher_start_way()) {
    case LauncherStartWay::direct:
        break;
    case LauncherStartWay::through_desktop_shell: {
        // Never with our administrator rights: the shell starts it with the user's own.
        const platform::ShellStartResult shell
            = platform::start_through_desktop_shell(exe->toStdString(), root.toStdString());
        if (shell.started)
            return { true, LAUNCH_MESSAGE_STARTED };
        return { false,
            LAUNCH_MESSAGE_FAILED_PREFIX
                + (shell.unavailable ? LAUNCH_NOT_ELEVATED_TEXT
                                     : QString::fromStdString(shell.error)) };
    }
    case LauncherStartWay::not_possible:
        return { false, LAUNCH_MESSAGE_FAILED_PREFIX + LAUNCH_NOT_ELEVATED_TEXT };
    }
    const platform::StartResult started
        = platform::start_program(exe->toStdString(), root.toStdString());
    if (!started.started)
        return { false, LAUNCH_MESSAGE_FAILED_PREFIX + QString::fromStdString(started.error) };
    return { true, LAUNCH_MESSAGE_STARTED };
}

} // namespace jov
