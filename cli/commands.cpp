/*
 * Carries a jov-cli call from its arguments to an exit code. run_cli parses, turns on interrupt
 * handling, opens the run log, hands the request to one function per command and closes the log;
 * help and wrong usage leave before a log is opened. status and list are carried out here, on top
 * of find_launcher and found_launcher. The helpers answer with optionals, but not alike:
 * find_launcher and fetch_gated_catalogue are empty on failure, while claim_launcher is empty on
 * success and otherwise holds the exit code. The run log is one shared instance that they write
 * to.
 */
#include "cli/commands.h"

#include "cli/install_command.h"
#include "cli/output.h"
#include "cli/restore_command.h"
#include "core/app_info.h"
#include "core/catalogue/compatibility.h"
#include "core/catalogue/manifest_fetch.h"
#include "core/catalogue/version_gate.h"
#include "core/html_text.h"
#include "core/install/elevation.h"
#include "core/install/launcher_folder.h"
#include "core/launcher/discovery.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/run_log.h"
#include "platform/system/console.h"

#include <QDir>
#include <QFileInfo>

namespace jov::cli {

namespace {

// Json strings have to be UTF-8, while QString holds UTF-16; toStdString() does the conversion.
std::string utf8(const QString& s)
{
    return s.toStdString();
}

// A missing value becomes null instead of a left-out key, so a reader of the JSON finds the same
// keys every time.
Json optional_json(const std::optional<QString>& s)
{
    return s ? Json(utf8(*s)) : Json(nullptr);
}

} // namespace

int run_cli(const QStringList& args)
{
    const Parsed parsed = parse_arguments(args);
    // Wrong usage is answered on the error output alone; no log is started for it.
    if (!parsed.request) {
        print_err(QStringLiteral("jov-cli: ") + parsed.error);
        print_err(QStringLiteral("Try 'jov-cli --help'."));
        return EXIT_USAGE;
    }
    const Request& r = *parsed.request;
    // Every command ends at a safe point on Ctrl+C, SIGTERM or SIGHUP: the lock released and no
    // temp file left.
    platform::catch_interrupts();
    // Returns before start_run_log, so asking for help leaves no log behind.
    if (r.command == Command::help) {
        write_out(help_text());
        return EXIT_INSTALLED;
    }
    start_run_log(r, args);
    // The help case cannot be reached, as help has returned above; it is listed so that the switch
    // names every Command. Each other case sets the code.
    int code = EXIT_USAGE;
    switch (r.command) {
    case Command::help:
        break;
    case Command::status:
        code = run_status(r);
        break;
    case Command::list:
        code = run_list(r);
        break;
    case Command::install:
        code = run_install(r);
        break;
    case Command::restore:
        code = run_restore(r);
        break;
    case Command::repair:
        code = run_repair(r);
        break;
    }
    // Has to be written before close() below, as the last entry of the run.
    run_log(QStringLiteral("Exit code: %1").arg(code));
    const QString log_path = RunLog::instance().path();
    // The log is pointed out only when the command did not end with the success code and the log
    // has a path to show.
    if (code != EXIT_INSTALLED && !log_path.isEmpty())
        write_err(
            QStringLiteral("The log of this run: %1\n").arg(QDir::toNativeSeparators(log_path)));
    RunLog::instance().close();
    return code;
}

// Failing to open the log is reported but does not stop the command, so callers get no result to
// check.
void start_run_log(const Request& request, const QStringList& args)
{
    RunLog& log = RunLog::instance();
    // The token may name a hidden project: it never reaches the file in clear.
    log.add_token(request.token);
    // A file named with --log replaces the default folder; the two are not both written.
    const bool opened = request.log_file ? log.open_file(*request.log_file)
                                         : log.open_in_folder(default_run_log_folder());
    if (!opened)
        print_err(QStringLiteral("jov-cli: the log file could not be written in %1; going on "
                                 "without it.")
                      .arg(QDir::toNativeSeparators(request.log_file
                              ? QFileInfo(*request.log_file).absolutePath()
                              : default_run_log_folder())));
    run_log(QStringLiteral("%1 %2, command line").arg(APP_TITLE, INSTALLER_VERSION));
    // The joined arguments include the value of --token, so the token has to be registered with
    // the log before this entry is written.
    run_log(QStringLiteral("Arguments: %1").arg(args.join(QLatin1Char(' '))));
}

// Empty means that no launcher was found, with the reason printed unless quiet is set. A given
// path is the only place looked at: when it leads nowhere, the automatic search is not tried in
// its stead.
std::optional<FoundLauncher> find_launcher(const std::optional<QString>& path, bool quiet)
{
    std::optional<AsarMatch> match;
    if (path) {
        // A file names the launcher only as its program or its archive: a notes.txt beside a
        // launcher must not stand for the launcher next to it.
        const QFileInfo given(*path);
        const QString name = given.fileName();
        // isFile() is false for a folder and for a path that does not exist, so both go on to the
        // search below. Names are compared without case: 'APP.ASAR' passes.
        if (given.isFile()
            && name.compare(QStringLiteral("RSI Launcher.exe"), Qt::CaseInsensitive) != 0
            && name.compare(QStringLiteral("app.asar"), Qt::CaseInsensitive) != 0) {
            if (!quiet)
                print_err(QStringLiteral("%1 is a file, not the RSI Launcher: give its folder, "
                                         "'RSI Launcher.exe' or its resources\\app.asar.")
                              .arg(QDir::toNativeSeparators(*path)));
            return std::nullopt;
        }
        match = try_find_app_asar(*path);
        if (!match) {
            if (!quiet)
                print_err(QStringLiteral("No RSI Launcher installation found at %1.")
                              .arg(QDir::toNativeSeparators(*path)));
            return std::nullopt;
        }
    } else {
        match = autofind_rsi_app_asar();
        if (!match) {
            if (!quiet)
                print_err(QStringLiteral("Could not find RSI Launcher automatically.\n"
                                         "Give its folder with --path DIR."));
            return std::nullopt;
        }
    }
    return found_launcher(*match);
}

// Gathers what the commands show about a launcher and logs it. The root falls back to a usable
// path, but the version may stay empty, so users of it must handle that.
FoundLauncher found_launcher(const AsarMatch& match)
{
    FoundLauncher found;
    found.asar_path = match.asar_path;
    run_log(QStringLiteral("Archive found by: %1").arg(match.label));
    found.found_by = match.label;
    // When no root can be derived from the archive's path, the folder that holds the archive takes
    // its place.
    found.root = rsi_launcher_root_from_asar(match.asar_path)
                     .value_or(QDir::toNativeSeparators(
                         QFileInfo(match.asar_path).absoluteDir().absolutePath()));
    // Without a program to read, the version stays empty; the word "unknown" below is for the log
    // only and is not stored.
    if (const auto exe = resolve_rsi_exe_from_asar(match.asar_path))
        found.version = get_file_version_windows(*exe);
    run_log(QStringLiteral("RSI Launcher folder: %1, version %2")
                .arg(found.root, found.version.value_or(QStringLiteral("unknown"))));
    return found;
}

// Fetches the manifest, checks this installer's version against it and only then parses the
// builds. In that order a refused installer gets the version message and not a parse error. Each
// failure prints its own text, so callers need only choose an exit code.
std::optional<GatedCatalogue> fetch_gated_catalogue(const QString& token)
{
    const JsonBody body = fetch_manifest_json(MANIFEST_URL());
    if (body.error) {
        print_err(MANIFEST_UNAVAILABLE_TEXT.arg(body.error->text()));
        return std::nullopt;
    }
    // Anything but an object reads as an empty manifest, which lists no version.
    GatedCatalogue catalogue;
    catalogue.manifest = body.value.is_object() ? body.value : Json::object();
    // The message may contain HTML, hence the conversion to plain text before it is printed.
    const auto [ok, message] = validate_installer_version(catalogue.manifest);
    if (!ok) {
        print_err(html_to_plain_text(message));
        return std::nullopt;
    }
    // The token is trimmed here because the parser of the arguments keeps it as typed.
    BuildList derived = parse_manifest_builds(catalogue.manifest, trim_unicode(token));
    if (derived.failure) {
        print_err(QStringLiteral("Manifest could not be processed:\n%1").arg(*derived.failure));
        return std::nullopt;
    }
    catalogue.builds = std::move(derived.builds);
    return catalogue;
}

// Returns nothing: a leftover that cannot be removed is reported on the error output and does not
// stop the caller.
void remove_dead_runs_temps(const QString& asar_path)
{
    // Filled by the call in the first loop's header, so it is complete by the time the second loop
    // reads it.
    QStringList failed;
    for (const QString& name : LauncherFolder(asar_path).remove_stale_temps(&failed))
        print_out(QStringLiteral("Removed a temp file left by an earlier run: ") + name);
    for (const QString& name : std::as_const(failed))
        print_err(QStringLiteral("Could not remove a temp file left by an earlier run: ") + name);
}

// Empty means that the session has claimed the launcher; a value is the exit code to end with. A
// non-empty running_text replaces the session's own text when the launcher is running. The loop
// goes round again only after the user has confirmed that the launcher is closed.
std::optional<int> claim_launcher(InstallSession& session, const FoundLauncher& launcher,
    bool with_updater, bool yes, const QString& running_text)
{
    // False for the first claim, so the user's word is passed to the session only after the
    // question has really been answered.
    bool closed_confirmed = false;
    for (;;) {
        switch (session.claim(launcher.asar_path, with_updater, closed_confirmed)) {
        case ClaimOutcome::ready:
            return std::nullopt;
        case ClaimOutcome::lock_held:
        case ClaimOutcome::lock_unavailable:
        case ClaimOutcome::other_owner:
            print_err(session.claim_text());
            return EXIT_FAILED;
        case ClaimOutcome::launcher_running:
            print_err(LAUNCHER_RUNNING_TITLE + QStringLiteral(".\n")
                + (running_text.isEmpty() ? session.claim_text() : running_text));
            return EXIT_LAUNCHER_RUNNING;
        case ClaimOutcome::run_state_unknown:
            // --yes does not stand for an answer to this question: the run ends with its own exit
            // code, and the text asks for a run without the option.
            if (yes) {
                print_err(session.claim_text()
                    + QStringLiteral("\nClose RSI Launcher completely, then run the same "
                                     "command without --yes and confirm that it is closed."));
                return EXIT_RUN_STATE_UNKNOWN;
            }
            print_out(
                session.claim_text() + QStringLiteral(" Please close RSI Launcher completely."));
            // A value here is the exit code for a refusal and goes to the caller unchanged; empty
            // means confirmed.
            if (const std::optional<int> refused = refused_confirmation(RUN_STATE_UNKNOWN_TITLE))
                return refused;
            closed_confirmed = true;
            // Leaves the switch only; the for loop then claims again, this time with the
            // confirmation.
            break;
        case ClaimOutcome::needs_elevation:
            print_err(QStringLiteral(
                "Administrator rights are needed to write to the RSI Launcher folder:\n  %1\n\n"
                "Run the same command again from an elevated prompt: on Windows, right-click "
                "Command Prompt (or Windows Terminal) and choose \"Run as administrator\".")
                          .arg(launcher.root));
            return EXIT_NEEDS_ADMIN;
        }
    }
}

namespace {

// What one look at a launcher found. The JSON and the text output are both made from it, so they
// describe the same facts.
struct LauncherStatus {
    FoundLauncher found;
    QString running; // yes, no, unknown
    LauncherFolder::Status folder;
};

// Any run state other than running and not_running is shown as "unknown", so a failed check is not
// passed off as "no".
LauncherStatus launcher_status(const FoundLauncher& found)
{
    const LauncherRunState running = launcher_run_state(found.asar_path);
    return LauncherStatus { found,
        running == LauncherRunState::running           ? QStringLiteral("yes")
            : running == LauncherRunState::not_running ? QStringLiteral("no")
                                                       : QStringLiteral("unknown"),
        LauncherFolder(found.asar_path).status() };
}

Json status_json(const LauncherStatus& s)
{
    const LauncherFolder::Status& status = s.folder;
    // Stays null when the folder has no recorded build, so the key "recorded_build" is present in
    // either case.
    Json build = nullptr;
    if (status.build) {
        const RecordedBuild& b = *status.build;
        // Json makes an object of a braced list when every item is a pair that starts with a
        // string, so an added item must keep that form; otherwise the whole list would become an
        // array.
        build = Json { { "project_id", utf8(b.project_id) },
            { "project_name", utf8(b.project_name) }, { "mod_version", utf8(b.mod_version) },
            { "build_id", utf8(b.build_id) }, { "sha256", utf8(b.sha256) },
            { "installed_at",
                b.installed_at.isValid() ? Json(utf8(b.installed_at.toUTC().toString(Qt::ISODate)))
                                         : Json(nullptr) } };
    }
    return Json { { "state", utf8(folder_state_name(status.state)) },
        { "reason", status.reason.isEmpty() ? Json(nullptr) : Json(utf8(status.reason)) },
        { "launcher",
            { { "folder", utf8(s.found.root) }, { "archive", utf8(s.found.asar_path) },
                { "found_by", utf8(s.found.found_by) },
                { "version", optional_json(s.found.version) }, { "running", utf8(s.running) } } },
        { "recorded_build", build }, { "original_kept", status.original_kept },
        { "record_pending", status.pending } };
}

// The labels are padded by hand to 14 characters so that the values start in one column: 'State:'
// is 6 characters and gets 8 spaces. 'Original kept: ' is the one longer label, with 15.
void print_status(const LauncherStatus& s)
{
    const LauncherFolder::Status& status = s.folder;
    print_out(QStringLiteral("RSI Launcher: ") + s.found.root);
    print_out(QStringLiteral("Found by:     ") + s.found.found_by);
    print_out(QStringLiteral("Archive:      ") + s.found.asar_path);
    print_out(
        QStringLiteral("Version:      ") + s.found.version.value_or(QStringLiteral("unknown")));
    print_out(QStringLiteral("Running:      ") + s.running);
    print_out(QStringLiteral("State:        ") + folder_state_name(status.state));
    print_out(QStringLiteral("              ") + folder_state_line(status));
    if (status.build) {
        const RecordedBuild& b = *status.build;
        print_out(QStringLiteral("Recorded:     %1 %2 (project %3, build %4)")
                      .arg(b.project_name, b.mod_version, b.project_id, b.build_id));
        print_out(QStringLiteral("SHA-256:      ") + b.sha256);
        // An invalid date drops the line here, where the JSON output has null instead. Valid dates
        // are shown in UTC in both.
        if (b.installed_at.isValid())
            print_out(
                QStringLiteral("Installed at: ") + b.installed_at.toUTC().toString(Qt::ISODate));
    }
    print_out(QStringLiteral("Original kept: ")
        + (status.original_kept ? QStringLiteral("yes") : QStringLiteral("no")));
}

} // namespace

// Succeeds whatever state the launcher is in; only finding no launcher is a failure. The state
// itself has to be read from the output.
int run_status(const Request& request)
{
    // The path needs no look in this branch, because parse_arguments refuses --all together with
    // --path.
    if (request.all) {
        const std::vector<AsarMatch> matches = autofind_all_rsi_app_asar();
        if (matches.empty()) {
            print_err(QStringLiteral("Could not find RSI Launcher automatically.\n"
                                     "Give its folder with --path DIR."));
            return EXIT_FAILED;
        }
        Json launchers = Json::array();
        // Puts an empty line between launchers but not before the first: three launchers get two
        // empty lines.
        bool first = true;
        for (const AsarMatch& match : matches) {
            const LauncherStatus s = launcher_status(found_launcher(match));
            if (request.json) {
                // Collected and written once after the loop, so that the output is a single JSON
                // document.
                launchers.push_back(status_json(s));
                continue;
            }
            if (!first)
                print_out(QString());
            first = false;
            print_status(s);
        }
        if (request.json)
            write_out(QString::fromStdString(Json { { "launchers", launchers } }.dump(2))
                + QLatin1Char('\n'));
        return EXIT_INSTALLED;
    }
    const std::optional<FoundLauncher> found = find_launcher(request.path, false);
    if (!found)
        return EXIT_FAILED;
    const LauncherStatus s = launcher_status(*found);
    if (request.json)
        write_out(QString::fromStdString(status_json(s).dump(2)) + QLatin1Char('\n'));
    else
        print_status(s);
    return EXIT_INSTALLED;
}

int run_list(const Request& request)
{
    // A launcher named with --path must be there; the automatic search may find none.
    const std::optional<FoundLauncher> launcher = find_launcher(request.path, !request.path);
    if (request.path && !launcher)
        return EXIT_FAILED;
    const std::optional<GatedCatalogue> catalogue = fetch_gated_catalogue(request.token);
    if (!catalogue)
        return EXIT_FAILED;
    // Empty both when no launcher was found and when its version could not be read; the
    // compatibility checks get the same missing version in either case.
    const std::optional<QString> installed = launcher ? launcher->version : std::nullopt;
    // Grouped before the output form is chosen, so JSON and text list projects and builds in the
    // same order.
    const QList<BuildGroup> groups = group_builds_for_display(catalogue->builds);

    if (request.json) {
        Json doc = Json::object();
        doc["installer_version"] = utf8(INSTALLER_VERSION);
        if (launcher) {
            doc["launcher"]
                = { { "root", utf8(launcher->root) }, { "asar_path", utf8(launcher->asar_path) },
                      { "version", optional_json(launcher->version) } };
        } else {
            doc["launcher"] = nullptr;
        }
        Json projects = Json::array();
        for (const BuildGroup& g : groups) {
            Json builds = Json::array();
            for (const Build& b : g.builds) {
                Json compatible = Json::array();
                for (const QString& v : b.compatible_rsi_versions())
                    compatible.push_back(utf8(v));
                // Builds that cannot be installed are listed too. The last two keys both come from
                // refusal(): an empty text gives true and null, any other text gives false and
                // that text.
                builds.push_back({ { "build_id", utf8(b.build_id()) },
                    { "mod_version", utf8(b.mod_version()) },
                    { "compatibility",
                        utf8(compute_compat_status(installed, b.compatible_rsi_versions())) },
                    { "compatible_rsi_versions", compatible },
                    { "release_date", optional_json(b.release_date()) }, { "pinned", b.pinned() },
                    { "test", b.test() }, { "auto_update", b.auto_update() },
                    { "download_url", utf8(b.download_url()) },
                    { "patchnotes_url", optional_json(b.patchnotes_url()) },
                    { "notes", optional_json(b.notes()) }, { "text", optional_json(b.text()) },
                    { "installable", b.refusal().isEmpty() },
                    { "not_installable_because",
                        b.refusal().isEmpty() ? Json(nullptr) : Json(utf8(b.refusal())) } });
            }
            projects.push_back(
                { { "project_id", utf8(g.project_id) }, { "project_name", utf8(g.project_name) },
                    { "hidden", g.experimental }, { "builds", builds } });
        }
        doc["projects"] = projects;
        // The false argument leaves characters outside ASCII as UTF-8 instead of turning them into
        // escape sequences.
        print_out(QString::fromStdString(doc.dump(2, ' ', false)));
        return EXIT_INSTALLED;
    }

    if (launcher)
        print_out(QStringLiteral("RSI Launcher: %1 (version %2)")
                      .arg(launcher->root, launcher->version.value_or(QStringLiteral("unknown"))));
    else
        print_out(QStringLiteral("RSI Launcher: not found; compatibility unknown"));
    // An empty catalogue is a valid answer: the function still ends with the success code.
    if (groups.isEmpty())
        print_out(QStringLiteral("No builds are offered."));
    for (const BuildGroup& g : groups) {
        print_out(QString());
        // The id is added in brackets only when it tells the user more than the name does, and it
        // is left out for experimental projects.
        print_out(g.experimental || g.project_name == g.project_id
                ? g.project_name
                : QStringLiteral("%1 (%2)").arg(g.project_name, g.project_id));
        for (const Build& b : g.builds) {
            const Compatibility status = compatibility_of(installed, b.compatible_rsi_versions());
            // Pads to columns: '1.4' is filled up to 10 characters, while a longer version is kept
            // whole and shifts the rest. trimmed() below removes the padding at the end of a build
            // without tags, and the leading spaces with it, so two spaces are put back in front.
            const QString line = QStringLiteral("  %1  %2  %3")
                                     .arg(b.mod_version().leftJustified(10),
                                         compat_words(status).leftJustified(21),
                                         build_tags(b).join(QLatin1Char(' ')));
            print_out(QStringLiteral("  ") + line.trimmed());
            // A build no check could vouch for is marked, with the reason.
            if (!b.refusal().isEmpty())
                print_out(QStringLiteral("      Not installable: ") + b.refusal());
        }
    }
    return EXIT_INSTALLED;
}

} // namespace jov::cli
