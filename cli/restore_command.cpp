/*
 * Runs one restore of a launcher's app.asar through to an exit code. It finds the launcher,
 * answers at once when the folder's state rules a restore out, then claims the launcher through an
 * InstallSession and asks for confirmation unless the request already says yes. The session works
 * while a local event loop waits, and its ending decides both the output stream and the exit code.
 */
#include "cli/restore_command.h"

#include "cli/commands.h"
#include "cli/install_command.h"
#include "cli/output.h"
#include "core/install/elevation.h"
#include "core/install/launcher_folder.h"
#include "core/install/restore.h"
#include "core/install/run_lock.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"

#include <QEventLoop>
#include <QFileInfo>

#include <memory>

namespace jov::cli {

int run_restore(const Request& request)
{
    const std::optional<FoundLauncher> launcher = find_launcher(request.path, false);
    if (!launcher)
        return EXIT_FAILED;
    // Nothing to do is said before anything is asked; what a dead run left goes all the same.
    {
        // Comes before the status is read, so the folder is judged as the cleanup leaves it.
        remove_dead_runs_temps(launcher->asar_path);
        const LauncherFolder::Status status = LauncherFolder(launcher->asar_path).status();
        const QString reason = restore_unavailable_reason(status);
        if (!reason.isEmpty()) {
            // In these two states the reason is no error: it goes to normal output with
            // EXIT_INSTALLED. Any other reason goes to the error output and fails.
            if (status.state == FolderState::original
                || status.state == FolderState::launcher_updated) {
                print_out(reason);
                return EXIT_INSTALLED;
            }
            print_err(reason);
            return EXIT_FAILED;
        }
    }

    // One run per launcher, as for an installation.
    InstallSession session;
    if (const std::optional<int> refused = claim_launcher(session, *launcher, false, request.yes,
            QStringLiteral("Please close RSI Launcher completely before restoring the original.")))
        return *refused;

    print_out(QStringLiteral("Target (app.asar): %1").arg(launcher->asar_path));
    print_out(QStringLiteral("Restore: the original app.asar kept as original.app.asar"));
    if (!request.yes) {
        if (const std::optional<int> refused = refused_confirmation(
                QStringLiteral("Put the original app.asar back into this RSI Launcher?")))
            return *refused;
    }
    print_out(QString());

    QEventLoop loop;
    QObject::connect(
        &session, &InstallSession::log, &loop, [](const QString& line) { print_out(line); });
    QObject::connect(&session, &InstallSession::ended, &loop, &QEventLoop::quit);
    // Started only after both connections are made, so that no log line or ending is missed;
    // exec() then blocks until ended quits the loop.
    session.start_restore(launcher->asar_path);
    loop.exec();

    const RunEnding& ending = session.ending();
    if (ending.outcome == SessionOutcome::restored
        || ending.outcome == SessionOutcome::nothing_to_restore)
        print_out(ending.text());
    else
        print_err(ending.text());
    return exit_code_for(ending);
}

} // namespace jov::cli
