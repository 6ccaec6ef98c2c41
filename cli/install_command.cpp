#include "cli/install_command.h"

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/progress_display.h"
#include "core/catalogue/compatibility.h"
#include "core/install/elevation.h"
#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"
#include "core/install/run_lock.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/worker_thread.h"
#include "platform/system/console.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace jov::cli {

namespace {

constexpr int INTERRUPT_POLL_MS = 100;

const QString RUNNING_TEXT
    = LAUNCHER_RUNNING_TITLE + QStringLiteral(".\n") + CLOSE_LAUNCHER_BEFORE_INSTALLING_TEXT;
const QString NOT_COMPATIBLE_TEXT
    = QStringLiteral("This mod version is not compatible with your installed RSI Launcher "
                     "version.\nPlease choose a compatible build (green) or possibly "
                     "compatible build (orange).");

struct Outcome {
    bool ok = false;
    QString message;
    bool interrupted = false;
    InstallOutcome ending = InstallOutcome::failed;
};

bool matches_project(const Build& b, const QString& wanted)
{
    return b.project_id().compare(wanted, Qt::CaseInsensitive) == 0
        || trim_unicode(b.project_name()).compare(wanted, Qt::CaseInsensitive) == 0;
}

} // namespace

int install_build(const Request& request, const FoundLauncher& launcher,
    const GatedCatalogue& catalogue, const Build& chosen)
{
    // A file from elsewhere is only as good as the catalogue's digest that vouches for it.
    QString source_file;
    if (request.from_file) {
        const QFileInfo file(*request.from_file);
        if (!file.isFile() || !file.isReadable()) {
            print_err(QStringLiteral("Cannot read the file %1.")
                          .arg(QDir::toNativeSeparators(*request.from_file)));
            return EXIT_FAILED;
        }
        if (normalized_sha256(chosen.sha256()).isEmpty()) {
            print_err(QStringLiteral("The catalogue gives no SHA-256 for %1 %2, so a file cannot "
                                     "be checked against it. Install it without --from-file.")
                          .arg(chosen.project_name(), chosen.mod_version()));
            return EXIT_FAILED;
        }
        source_file = file.absoluteFilePath();
    }

    const Json& manifest = catalogue.manifest;
    const QString updater_url = updater_url_from_manifest(manifest);
    const bool auto_update = chosen.auto_update() && !request.no_updater;
    // Held until the run has ended, whichever way it ends.
    std::unique_ptr<RunLock> run_lock;
    if (const std::optional<int> refused
        = claim_launcher(launcher, auto_update, request.yes, RUNNING_TEXT, run_lock))
        return *refused;

    print_out(QStringLiteral("Target (app.asar): %1").arg(launcher.asar_path));
    print_out(QStringLiteral("Project: %1").arg(chosen.project_name()));
    print_out(QStringLiteral("Version: %1").arg(chosen.mod_version()));
    if (!source_file.isEmpty())
        print_out(QStringLiteral("From file: %1").arg(QDir::toNativeSeparators(source_file)));
    print_out(QStringLiteral("Install updater: %1")
                  .arg(auto_update ? QStringLiteral("yes") : QStringLiteral("no")));
    if (!request.yes) {
        if (const std::optional<int> refused
            = refused_confirmation(QStringLiteral("Replace app.asar of this RSI Launcher?")))
            return *refused;
    }
    print_out(QString());

    ProgressDisplay display(
        platform::is_terminal(platform::ConsoleStream::output), platform::terminal_columns());
    WorkerThread<InstallWorker> holder(new InstallWorker(launcher.asar_path, chosen.download_url(),
                                           chosen.build_id(), auto_update, updater_url),
        &InstallWorker::run, &InstallWorker::finished);
    InstallWorker* worker = holder.worker();
    InstallDetails details;
    details.sha256 = chosen.sha256();
    details.updater_sha256 = updater_sha256_from_manifest(manifest);
    details.size = chosen.size();
    details.project_id = chosen.project_id();
    details.project_name = chosen.project_name();
    details.mod_version = chosen.mod_version();
    worker->set_details(details);
    if (!source_file.isEmpty())
        worker->set_source_file(source_file);

    Outcome outcome;
    QEventLoop loop;
    QObject::connect(worker, &InstallWorker::progress, &loop,
        [&display](int percent) { display.set_percent(percent); });
    QObject::connect(worker, &InstallWorker::archive_bytes, &loop,
        [&display](qint64 downloaded, qint64 total) { display.set_bytes(downloaded, total); });
    QObject::connect(
        worker, &InstallWorker::log, &loop, [&display](const QString& line) { display.log(line); });
    QObject::connect(worker, &InstallWorker::finished, &loop,
        [&outcome, &loop, worker](bool ok, const QString& message) {
            outcome.ok = ok;
            outcome.message = message;
            outcome.ending = worker->outcome();
            loop.quit();
        });
    QTimer interrupts;
    interrupts.setInterval(INTERRUPT_POLL_MS);
    QObject::connect(&interrupts, &QTimer::timeout, &loop, [&] {
        if (!outcome.interrupted && platform::interrupt_requested()) {
            outcome.interrupted = true;
            display.log(QString());
            display.log(QStringLiteral("Cancel requested…"));
            worker->stop();
        }
    });
    interrupts.start();
    holder.start();
    loop.exec();
    interrupts.stop();
    display.finish();

    if (outcome.ok) {
        print_out(outcome.message);
        return EXIT_INSTALLED;
    }
    print_err(outcome.message);
    // The fixed message says what happened; this says why, where the run knows it.
    if (const FailureCause cause = worker->failure_cause();
        cause != FailureCause::none && cause != FailureCause::canceled)
        print_err(failure_sentence(worker->failure()));
    const auto restore_backup = [&] {
        print_err(restore_archive_from_backup(
                      launcher.asar_path, worker->backup_path(), worker->record_before_run())
                ? UPDATER_ABORT_RESTORED_MESSAGE
                : UPDATER_ABORT_ATTEMPTED_MESSAGE);
    };
    switch (outcome.ending) {
    case InstallOutcome::updater_canceled: {
        // The build is in place already; the wizard asks the same question here.
        if (!platform::is_terminal(platform::ConsoleStream::input)) {
            print_err(QStringLiteral("The new build is kept without the updater."));
            return EXIT_KEPT_WITHOUT_UPDATER;
        }
        platform::clear_interrupt_request();
        const std::optional<bool> keep = ask_yes_no_interruptible(
            QStringLiteral("Keep the new build without the updater? (No restores the backup.)"));
        if (keep && !*keep) {
            restore_backup();
            return EXIT_CANCELED;
        }
        print_out(QStringLiteral("The new build is kept without the updater."));
        return EXIT_CANCELED;
    }
    case InstallOutcome::updater_download_failed:
        if (request.yes
            || ask_yes_no(QStringLiteral("Continue without the updater? (No puts the original "
                                         "app.asar back.)"))) {
            print_out(UPDATER_SKIPPED_MESSAGE);
            return EXIT_INSTALLED;
        }
        restore_backup();
        return EXIT_FAILED;
    case InstallOutcome::launcher_running:
        return EXIT_LAUNCHER_RUNNING;
    case InstallOutcome::canceled:
        return EXIT_CANCELED;
    case InstallOutcome::installed:
    case InstallOutcome::failed:
    case InstallOutcome::updater_install_failed:
        break;
    }
    if (outcome.interrupted)
        return EXIT_CANCELED;
    return EXIT_FAILED;
}

int run_install(const Request& request)
{
    const std::optional<FoundLauncher> launcher = find_launcher(request.path, false);
    if (!launcher)
        return EXIT_FAILED;
    const std::optional<GatedCatalogue> catalogue = fetch_gated_catalogue(request.token);
    if (platform::interrupt_requested())
        return interrupted_exit();
    if (!catalogue)
        return EXIT_FAILED;

    // The project's builds in the order the build page shows them.
    QList<Build> candidates;
    for (const BuildGroup& g : group_builds_for_display(catalogue->builds)) {
        if (!g.builds.isEmpty() && matches_project(g.builds.first(), request.project))
            candidates += g.builds;
    }
    if (candidates.isEmpty()) {
        print_err(QStringLiteral("Unknown project '%1'. 'jov-cli list' shows the projects on "
                                 "offer; a hidden one needs its --token.")
                      .arg(request.project));
        return EXIT_FAILED;
    }
    const auto status_of = [&](const Build& b) {
        return compatibility_of(launcher->version, b.compatible_rsi_versions());
    };
    std::optional<Build> chosen;
    for (const Build& b : std::as_const(candidates)) {
        const bool wanted = request.version ? trim_unicode(b.mod_version()) == *request.version
                                            : status_of(b) != Compatibility::bad;
        if (wanted) {
            chosen = b;
            break;
        }
    }
    if (!chosen && request.version) {
        print_err(QStringLiteral("%1 has no version %2. 'jov-cli list' shows the versions on "
                                 "offer.")
                      .arg(candidates.first().project_name(), *request.version));
        return EXIT_FAILED;
    }
    if (!chosen || status_of(*chosen) == Compatibility::bad) {
        print_err(NOT_COMPATIBLE_TEXT);
        return EXIT_FAILED;
    }
    return install_build(request, *launcher, *catalogue, *chosen);
}

int run_repair(const Request& request)
{
    const std::optional<FoundLauncher> launcher = find_launcher(request.path, false);
    if (!launcher)
        return EXIT_FAILED;
    const LauncherFolder::Status status = LauncherFolder(launcher->asar_path).status();
    switch (status.state) {
    case FolderState::installed:
        print_out(QStringLiteral("Nothing to repair: %1 %2 is installed and intact.")
                      .arg(status.build->project_name, status.build->mod_version));
        return EXIT_INSTALLED;
    case FolderState::original:
        print_out(QStringLiteral("Nothing to repair: no mod build is installed; the RSI "
                                 "Launcher has its own app.asar."));
        return EXIT_INSTALLED;
    case FolderState::unknown:
        print_err(QStringLiteral("Cannot repair: the state of this launcher's app.asar cannot be "
                                 "accounted for (%1). Install a build with 'jov-cli install'.")
                      .arg(status.reason));
        return EXIT_FAILED;
    case FolderState::launcher_updated:
        break;
    }
    const RecordedBuild& was = *status.build;
    print_out(QStringLiteral("The RSI Launcher has updated itself: %1 %2 is no longer installed.")
                  .arg(was.project_name, was.mod_version));
    const std::optional<GatedCatalogue> catalogue = fetch_gated_catalogue(request.token);
    if (platform::interrupt_requested())
        return interrupted_exit();
    if (!catalogue)
        return EXIT_FAILED;
    std::optional<Build> offered;
    for (const Build& b : std::as_const(catalogue->builds)) {
        if (b.build_id() == was.build_id
            || (!offered && b.project_id() == was.project_id && b.mod_version() == was.mod_version))
            offered = b;
    }
    const auto status_of = [&](const Build& b) {
        return compatibility_of(launcher->version, b.compatible_rsi_versions());
    };
    if (!offered || status_of(*offered) == Compatibility::bad) {
        QStringList compatible;
        for (const Build& b : std::as_const(catalogue->builds)) {
            if (b.project_id() == was.project_id && status_of(b) != Compatibility::bad)
                compatible << b.mod_version();
        }
        print_err(!offered
                ? QStringLiteral("The catalogue no longer offers %1 %2.")
                      .arg(was.project_name, was.mod_version)
                : QStringLiteral("%1 %2 is not compatible with RSI Launcher %3.")
                      .arg(was.project_name, was.mod_version,
                          launcher->version.value_or(QStringLiteral("(unknown version)"))));
        print_err(compatible.isEmpty()
                ? QStringLiteral("No build of this project is compatible.")
                : QStringLiteral("Compatible builds of this project: %1 (jov-cli install).")
                      .arg(compatible.join(QStringLiteral(", "))));
        return EXIT_NOT_REPAIRABLE;
    }
    return install_build(request, *launcher, *catalogue, *offered);
}

} // namespace jov::cli
