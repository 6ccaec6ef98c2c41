// Whether the launcher runs, which executable belongs to an archive, and starting it.
#pragma once

#include "platform/wine/wine_discovery.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace jov {

inline constexpr QLatin1String LAUNCH_MESSAGE_NOT_FOUND("RSI Launcher.exe not found.");
inline constexpr QLatin1String LAUNCH_MESSAGE_STARTED("RSI Launcher started.");
inline constexpr QLatin1String LAUNCH_MESSAGE_FAILED_PREFIX("Launch failed: ");
// The one line that stands in for the start where it cannot be made without administrator
// rights.
inline const QString LAUNCH_NOT_ELEVATED_TEXT
    = QStringLiteral("Please start the RSI Launcher normally (not as administrator) once this "
                     "installer has closed.");

// The fixed messages for a running launcher: the worker's and the restore's result, and the
// box title and text before an installation, as the build page and the command line give them.
inline const QString LAUNCHER_STILL_RUNNING_MESSAGE
    = QStringLiteral("RSI Launcher is still running. Please close it completely and try again.");
inline const QString LAUNCHER_RUNNING_TITLE = QStringLiteral("RSI Launcher is running");
// Linux has no Task Manager: its tip names the system monitor.
inline const QString CLOSE_LAUNCHER_BEFORE_INSTALLING_TEXT = platform::wine_host()
    ? QStringLiteral("Please close RSI Launcher completely before installing.\n\nTip: Check "
                     "the system monitor if 'RSI Launcher.exe' is still running.")
    : QStringLiteral("Please close RSI Launcher completely before installing.\n\nTip: Check "
                     "Task Manager if 'RSI Launcher.exe' is still running.");

// True when the system's "tasklist", filtered by this image name, names it in its output (any
// letter case). Blocks until tasklist has ended. When tasklist gives no answer (it cannot run,
// fails, or prints neither a task line nor its "no tasks" line, as Wine's does) the process
// snapshot answers instead. False on other systems (nothing is run) and when neither can
// answer, so a launcher whose state is unknown never blocks an installation.
bool is_process_running_windows(const QString& image_name);

// Runs `tasklist` (a full path) hidden with the image filter and reads its answer from what it
// wrote; no answer when it could not be run or did not end with exit code 0.
std::optional<bool> tasklist_says_running(const std::string& tasklist, const QString& image_name);

// The answer rule on tasklist's raw output: the image name occurs in it, both lower-cased,
// after undecodable bytes are dropped.
bool tasklist_output_names_image(const QByteArray& output, const QString& image_name);

// What tasklist's raw output says: true when it names the image, false when it holds its
// "INFO:" line that no task matches, nothing when it holds neither (no answer).
std::optional<bool> tasklist_answer(const QByteArray& output, const QString& image_name);

// Test seam: when set, answers is_process_running_windows in place of tasklist, on every
// thread. Pass an empty function to clear it.
using ProcessRunningOverride = std::function<bool(const QString& image_name)>;
void set_process_running_override(ProcessRunningOverride answer);
// True while such an answer is set.
bool process_running_override_set();

// The "RSI Launcher.exe" of the install root that the path (an archive, or anything else that
// recognition accepts) belongs to, when it is a file.
std::optional<QString> resolve_rsi_exe_from_asar(const QString& asar_path);

// Starts the launcher of the archive's install, without arguments, in its install root; never
// with administrator rights (see launcher_start.h); one inside a Wine prefix is started the way
// the player starts it (platform/wine_discovery.h).
// (true, "RSI Launcher started.") once the process exists; (false, "RSI Launcher.exe not
// found.") when there is no executable; (false, "Launch failed: {error}") otherwise.
std::pair<bool, QString> launch_rsi_launcher_from_asar(const QString& asar_path);

} // namespace jov
