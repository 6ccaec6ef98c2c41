#include "cli/restore_command.h"

#include "cli/commands.h"
#include "cli/output.h"
#include "core/install/elevation.h"
#include "core/install/install_record.h"
#include "core/install/restore.h"
#include "core/install/run_lock.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/worker_thread.h"

#include <QEventLoop>
#include <QFileInfo>

#include <memory>

namespace jov::cli {

int run_restore(const Request& request)
{
    const std::optional<FoundLauncher> launcher = find_launcher(request.path, false);
    if (!launcher)
        return EXIT_FAILED;
    if (!original_kept(launcher->asar_path)) {
        print_err(QStringLiteral("No original app.asar is kept for this launcher (%1 in the "
                                 "jov_backups folder beside app.asar)."
                                 "\nIt is kept when a build is installed for the first time.")
                      .arg(ORIGINAL_FILE_NAME));
        return EXIT_FAILED;
    }

    // One run per launcher, as for an installation.
    std::unique_ptr<RunLock> run_lock;
    if (const std::optional<int> refused = claim_launcher(*launcher, false,
            LAUNCHER_RUNNING_TITLE
                + QStringLiteral(
                    ".\nPlease close RSI Launcher completely before restoring the original."),
            run_lock))
        return *refused;

    print_out(QStringLiteral("Target (app.asar): %1").arg(launcher->asar_path));
    print_out(QStringLiteral("Restore: the original app.asar kept as %1").arg(ORIGINAL_FILE_NAME));
    if (!request.yes
        && !ask_yes_no(QStringLiteral("Put the original app.asar back into this RSI Launcher?"))) {
        print_err(QStringLiteral("Canceled: nothing was changed."));
        return EXIT_CANCELED;
    }
    print_out(QString());

    WorkerThread<RestoreWorker> holder(
        new RestoreWorker(launcher->asar_path), &RestoreWorker::run, &RestoreWorker::finished);
    bool ok = false;
    QString message;
    QEventLoop loop;
    QObject::connect(
        holder.worker(), &RestoreWorker::log, &loop, [](const QString& line) { print_out(line); });
    QObject::connect(
        holder.worker(), &RestoreWorker::finished, &loop, [&](bool done, const QString& text) {
            ok = done;
            message = text;
            loop.quit();
        });
    holder.start();
    loop.exec();

    if (ok) {
        print_out(message);
        return EXIT_INSTALLED;
    }
    print_err(message);
    return launcher_run_state(launcher->asar_path) == LauncherRunState::running
        ? EXIT_LAUNCHER_RUNNING
        : EXIT_FAILED;
}

} // namespace jov::cli
