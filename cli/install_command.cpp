/*
 * Chooses a build from the catalogue and installs it into an RSI Launcher, either one the user
 * names by project or the one recorded before the launcher replaced its archive. Both commands
 * find the launcher first, because its version decides which builds are compatible, then fetch the
 * catalogue and end in the same install_build(). That function claims the launcher, asks for
 * confirmation and runs the session on a local event loop. The loop stops when the session asks a
 * question or ends; a question is answered here and the loop may then run a second time. The
 * session's ending becomes the exit code.
 */
#include "cli/install_command.h"

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/progress_display.h"
#include "core/catalogue/compatibility.h"
#include "core/install/elevation.h"
#include "core/install/install_session.h"
#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"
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

namespace jov::cli {

namespace {

// Ctrl+C is seen by asking for a flag, so a timer has to look at it while the event loop runs. A
// stop request can therefore lag behind the key by about this long.
constexpr int INTERRUPT_POLL_MS = 100;

// The wanted text may be the project's id or its displayed name, in any letter case. The name is
// trimmed before the comparison; the wanted text is compared as it stands.
bool matches_project(const Build& b, const QString& wanted)
{
    return b.project_id().compare(wanted, Qt::CaseInsensitive) == 0
        || trim_unicode(b.project_name()).compare(wanted, Qt::CaseInsensitive) == 0;
}

} // namespace

// Keeps the exit code apart from the ending's text. Endings that reach the requested state give 0,
// including a restore that found nothing to do.
int exit_code_for(const RunEnding& ending)
{
    switch (ending.outcome) {
    case SessionOutcome::installed:
    case SessionOutcome::installed_without_updater:
    case SessionOutcome::restored:
    case SessionOutcome::nothing_to_restore:
        return EXIT_INSTALLED;
    case SessionOutcome::kept_without_updater:
        // Stopped in the updater step: the build is in place, the updater is not.
        return EXIT_KEPT_WITHOUT_UPDATER;
    case SessionOutcome::canceled:
        return EXIT_CANCELED;
    case SessionOutcome::launcher_running:
        return EXIT_LAUNCHER_RUNNING;
    case SessionOutcome::backup_restored:
    case SessionOutcome::backup_not_restored:
        // The same two outcomes count as canceled when they follow the question put after a stop,
        // since the user chose to give the build up. After any other question, or none, they count
        // as a failure.
        return ending.answered == SessionQuestion::keep_build_after_stop ? EXIT_CANCELED
                                                                         : EXIT_FAILED;
    case SessionOutcome::restore_refused:
        return EXIT_FAILED;
    case SessionOutcome::failed:
        break;
    }
    // A run that failed after a stop was requested is reported as canceled (3), not as failed (1),
    // so a script can tell the user's own stop from an error.
    return ending.stop_requested ? EXIT_CANCELED : EXIT_FAILED;
}

// Expects a build whose compatibility and refusal() the caller has already checked; neither is
// looked at again here. Each return before session.start() leaves without a run having been
// started.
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
        // Checked before the launcher is claimed, so a file that cannot be verified ends the
        // command early. An empty result means that there is no usable digest to compare with.
        if (normalized_sha256(chosen.sha256()).isEmpty()) {
            print_err(QStringLiteral("The catalogue gives no SHA-256 for %1 %2, so a file cannot "
                                     "be checked against it. Install it without --from-file.")
                          .arg(chosen.project_name(), chosen.mod_version()));
            return EXIT_FAILED;
        }
        source_file = file.absoluteFilePath();
    }

    InstallRequest run = install_request_for(chosen, catalogue.manifest, launcher.asar_path);
    // The option can switch the updater off but not on: when the request built from the manifest
    // has auto_update false, it stays false without --no-updater too. The value must be final
    // here, because claim_launcher() and the summary below both use it.
    run.auto_update = run.auto_update && !request.no_updater;
    run.source_file = source_file;

    // Holds the run lock until the run has ended, whichever way it ends.
    InstallSession session;
    // Claimed before the confirmation, so the user is not asked about a replacement that would be
    // refused anyway. Answering no returns from this function, which destroys the session and with
    // it the claim.
    if (const std::optional<int> refused
        = claim_launcher(session, launcher, run.auto_update, request.yes))
        return *refused;

    print_out(QStringLiteral("Target (app.asar): %1").arg(launcher.asar_path));
    print_out(QStringLiteral("Project: %1").arg(chosen.project_name()));
    print_out(QStringLiteral("Version: %1").arg(chosen.mod_version()));
    if (!source_file.isEmpty())
        print_out(QStringLiteral("From file: %1").arg(QDir::toNativeSeparators(source_file)));
    print_out(QStringLiteral("Install updater: %1")
                  .arg(run.auto_update ? QStringLiteral("yes") : QStringLiteral("no")));
    if (!request.yes) {
        if (const std::optional<int> refused
            = refused_confirmation(QStringLiteral("Replace app.asar of this RSI Launcher?")))
            return *refused;
    }
    print_out(QString());

    ProgressDisplay display(
        platform::is_terminal(platform::ConsoleStream::output), platform::terminal_columns());
    QEventLoop loop;
    // The loop is the context object of these connections. It is declared after the session and
    // the display and so destroyed before them, which cuts the connections while everything the
    // lambdas refer to still exists.
    QObject::connect(&session, &InstallSession::progress, &loop,
        [&display](int percent) { display.set_percent(percent); });
    QObject::connect(&session, &InstallSession::archive_bytes, &loop,
        [&display](qint64 downloaded, qint64 total) { display.set_bytes(downloaded, total); });
    QObject::connect(&session, &InstallSession::log, &loop,
        [&display](const QString& line) { display.log(line); });
    // A question and the end of the run both leave exec(); session.question() tells afterwards
    // which one it was.
    QObject::connect(&session, &InstallSession::question_asked, &loop, &QEventLoop::quit);
    QObject::connect(&session, &InstallSession::ended, &loop, &QEventLoop::quit);
    // Ctrl+C is the wizard's Cancel: the same stop request, the same questions afterwards.
    QTimer interrupts;
    interrupts.setInterval(INTERRUPT_POLL_MS);
    // The flag is not cleared here, so stop() can be called on several ticks in a row until the
    // loop is left.
    QObject::connect(&interrupts, &QTimer::timeout, &loop, [&session] {
        if (platform::interrupt_requested())
            session.stop();
    });
    interrupts.start();
    session.start(run);
    loop.exec();
    // From here on Ctrl+C no longer turns into stop(). The display is finished next, so that a
    // question or the final text starts on a line of its own and no timer redraws the bar over it.
    interrupts.stop();
    display.finish();

    bool unattended = false;
    if (const std::optional<SessionQuestion> asked = session.question()) {
        print_err(session.question_text());
        bool keep = true;
        if (*asked == SessionQuestion::keep_build_after_stop) {
            // Nobody there to answer: the build stays, as the wizard's box does on Escape.
            if (platform::is_terminal(platform::ConsoleStream::input)) {
                // The Ctrl+C that stopped the run is still flagged. Without clearing it,
                // ask_yes_no_interruptible() would take it for an interrupt of this question and
                // ignore whatever is typed.
                platform::clear_interrupt_request();
                const std::optional<bool> answer = ask_yes_no_interruptible(QStringLiteral(
                    "Keep the new build without the updater? (No restores the backup.)"));
                // An interrupt at the question gives no value and keeps the build; otherwise the
                // answer decides, and an empty line counts as no.
                keep = !answer || *answer;
            }
        } else if (!request.yes) {
            // Nobody to answer (the input ended): the build that is in place stays, and the
            // exit code says that the updater is missing.
            const std::optional<QString> answer = ask(QStringLiteral(
                "Continue without the updater? (No puts the original app.asar back.) [y/N] "));
            // ask() is used instead of ask_yes_no(), which would turn the end of the input into a
            // no and so put the original archive back. Here an empty line is a no, but no line at
            // all keeps the build and sets `unattended`. With --yes nothing is asked and `keep`
            // stays true.
            const QString a = answer ? answer->trimmed().toLower() : QString();
            keep = !answer || a == u"y" || a == u"yes";
            unattended = !answer;
        }
        // The answer can end the run at once or leave work to wait for. The loop is entered again
        // only in the second case, since an `ended` that has already been emitted would not quit
        // it.
        session.answer(keep);
        if (!session.has_ended())
            loop.exec();
    }

    const RunEnding& ending = session.ending();
    if (ending.success() && ending.outcome != SessionOutcome::kept_without_updater)
        print_out(ending.text());
    else
        print_err(ending.text());
    // The same outcome gives 0 when somebody agreed to go without the updater. Code 6 is for the
    // case where the input ended and nobody did.
    if (unattended && ending.outcome == SessionOutcome::installed_without_updater)
        return EXIT_KEPT_WITHOUT_UPDATER;
    return exit_code_for(ending);
}

int run_install(const Request& request)
{
    const std::optional<FoundLauncher> launcher = find_launcher(request.path, false);
    if (!launcher)
        return EXIT_FAILED;
    const std::optional<GatedCatalogue> catalogue = fetch_gated_catalogue(request.token);
    // Looked at before the empty catalogue, because an interrupted fetch may bring none either,
    // and that should exit as canceled rather than failed.
    if (platform::interrupt_requested())
        return interrupted_exit();
    if (!catalogue)
        return EXIT_FAILED;

    // The project's builds in the order the build page shows them.
    QList<Build> candidates;
    // A group's first build stands for the whole group. If several groups match, their builds are
    // joined in display order.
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
        // With --version the first build of that version is taken even if it is incompatible, so
        // that the check below can say so. Without it, the first compatible build wins: with 2.0
        // incompatible and 1.9 compatible, in that order, the plain command picks 1.9, while
        // --version 2.0 picks 2.0 and is then refused.
        const bool wanted = request.version ? trim_unicode(b.mod_version()) == *request.version
                                            : may_install(status_of(b));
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
    // No choice at this point means that no version was asked for and none of the candidates is
    // compatible.
    if (!chosen || !may_install(status_of(*chosen))) {
        print_err(NOT_COMPATIBLE_TEXT);
        return EXIT_FAILED;
    }
    // The selection above does not consider refusal(), so a refused build ends the command instead
    // of giving way to the next candidate.
    if (!chosen->refusal().isEmpty()) {
        print_err(QStringLiteral("%1 %2 cannot be installed: %3")
                      .arg(chosen->project_name(), chosen->mod_version(), chosen->refusal()));
        return EXIT_FAILED;
    }
    return install_build(request, *launcher, *catalogue, *chosen);
}

// Goes on to install only when the launcher has updated itself over a recorded build. An intact
// build and an untouched launcher both count as success with nothing to do, so the command can be
// run repeatedly.
int run_repair(const Request& request)
{
    const std::optional<FoundLauncher> launcher = find_launcher(request.path, false);
    if (!launcher)
        return EXIT_FAILED;
    remove_dead_runs_temps(launcher->asar_path);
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
    // Refers into `status`, which has to live as long as `was` is used. This state is relied on to
    // carry a recorded build.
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
        // The recorded build id wins wherever it stands in the list; the same project and version
        // is the fallback. If a build with the same version but another id comes first, it is
        // taken for the moment and replaced once the recorded id turns up. A later fallback match
        // cannot displace either.
        if (b.build_id() == was.build_id
            || (!offered && b.project_id() == was.project_id && b.mod_version() == was.mod_version))
            offered = b;
    }
    const auto status_of = [&](const Build& b) {
        return compatibility_of(launcher->version, b.compatible_rsi_versions());
    };
    if (offered && !offered->refusal().isEmpty()) {
        print_err(QStringLiteral("%1 %2 cannot be installed: %3")
                      .arg(offered->project_name(), offered->mod_version(), offered->refusal()));
        return EXIT_NOT_REPAIRABLE;
    }
    // Both a withdrawn and an incompatible build end here with exit code 7. Nothing else is
    // installed in their place; the project's compatible versions are listed for the user to
    // choose from.
    if (!offered || !may_install(status_of(*offered))) {
        QStringList compatible;
        for (const Build& b : std::as_const(catalogue->builds)) {
            if (b.project_id() == was.project_id && may_install(status_of(b)))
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
