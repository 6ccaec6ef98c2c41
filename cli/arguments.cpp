/*
 * Turns the words after the program's name into one checked Request, or into an error text when
 * they break the usage. The first word fixes the command; a loop then sorts the rest into options
 * and positional words, checking each option against a table of the commands that accept it. Rules
 * that span several words, such as the install target, are checked after the loop. The first
 * problem found ends the parse, so a Request comes back only when every check has passed. The help
 * text repeats the accepted usage by hand and has to be changed along with the table.
 */
#include "cli/arguments.h"

#include "core/app_info.h"
#include "core/run_log.h"

#include <QDir>

#include <QSet>

#include <algorithm>

namespace jov::cli {

namespace {

// One row of the option table. An option used with a command outside its set is refused with the
// same message as an option that does not exist.
struct KnownOption {
    QString name;
    bool takes_value;
    QSet<Command> commands;
};

// A new option needs a row here and a branch in the assignment chain of parse_arguments; with the
// row alone it would be accepted and have no effect. The short form -y has no row because it is
// rewritten to --yes before the lookup.
const QList<KnownOption>& known_options()
{
    // Static, so that every call returns the same list: the parser takes begin, end and the found
    // row from separate calls, and they must belong to one container.
    static const QList<KnownOption> options {
        { QStringLiteral("--path"), true,
            { Command::status, Command::list, Command::install, Command::restore,
                Command::repair } },
        { QStringLiteral("--token"), true, { Command::list, Command::install, Command::repair } },
        { QStringLiteral("--json"), false, { Command::status, Command::list } },
        { QStringLiteral("--all"), false, { Command::status } },
        { QStringLiteral("--no-updater"), false, { Command::install, Command::repair } },
        { QStringLiteral("--yes"), false, { Command::install, Command::restore, Command::repair } },
        { QStringLiteral("--from-file"), true, { Command::install } },
        { QStringLiteral("--log"), true,
            { Command::status, Command::list, Command::install, Command::restore,
                Command::repair } },
    };
    return options;
}

// The missing request is what marks the usage as wrong; callers test that and then show the text.
Parsed wrong(const QString& why)
{
    return Parsed { std::nullopt, why };
}

} // namespace

Parsed parse_arguments(const QStringList& args)
{
    // Help wins wherever it stands, even in the place of an option's value: 'install --log --help'
    // shows the help. Tested first, so that no usage error can hide it.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h")))
        return Parsed { Request { Command::help }, {} };
    // args.first() below requires a list that is not empty.
    if (args.isEmpty())
        return wrong(QStringLiteral("no command given"));

    Request r;
    // The command has to come first: '--json status' is refused with '--json' as an unknown
    // command.
    const QString& name = args.first();
    if (name == u"status")
        r.command = Command::status;
    else if (name == u"list")
        r.command = Command::list;
    else if (name == u"install")
        r.command = Command::install;
    else if (name == u"restore")
        r.command = Command::restore;
    else if (name == u"repair")
        r.command = Command::repair;
    else if (name == u"help")
        return Parsed { Request { Command::help }, {} };
    else
        return wrong(QStringLiteral("unknown command '%1'").arg(name));

    // Collected here and judged after the loop, because only install takes a positional word and
    // it may stand before, between or after the options.
    QStringList positional;
    QSet<QString> seen;
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString arg = args.at(i);
        // Rewritten before the lookup and the duplicate check, so '-y --yes' counts as the same
        // option given twice.
        if (arg == u"-y")
            arg = QStringLiteral("--yes");
        // Only a double dash marks an option; a word such as '-x' is treated as positional.
        if (!arg.startsWith(QLatin1String("--"))) {
            positional << arg;
            continue;
        }
        std::optional<QString> value;
        // Splits at the first '=' only: '--path=a=b' gives the option '--path' and the value
        // 'a=b'. An empty optional means that there was no '=', while '--path=' gives a value that
        // is set but empty.
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
        }
        const auto known = std::find_if(known_options().cbegin(), known_options().cend(),
            [&](const KnownOption& s) { return s.name == arg; });
        if (known == known_options().cend() || !known->commands.contains(r.command))
            return wrong(QStringLiteral("unknown option '%1' for '%2'").arg(arg, name));
        // Checked on the name without its value, so '--path=a --path b' is refused instead of the
        // last one winning.
        if (seen.contains(arg))
            return wrong(QStringLiteral("option '%1' given twice").arg(arg));
        seen.insert(arg);
        if (known->takes_value) {
            if (!value) {
                if (i + 1 >= args.size())
                    return wrong(QStringLiteral("option '%1' needs a value").arg(arg));
                // The next word is taken as the value whatever it looks like, and the increment
                // keeps the loop from reading it again: '--path --json' sets the path to '--json'.
                value = args.at(++i);
            }
            // Covers both spellings, '--path=' and '--path' followed by a blank word. Trimming is
            // only for this test; the value is stored as typed.
            if (value->trimmed().isEmpty())
                return wrong(QStringLiteral("option '%1' needs a value").arg(arg));
        } else if (value) {
            // A flag can only be switched on by being present, so '--json=true' is refused too.
            return wrong(QStringLiteral("option '%1' takes no value").arg(arg));
        }
        // The branches that read *value rely on takes_value being true in their table row, which
        // guarantees a value at this point. Changing one without the other would read an empty
        // optional.
        if (arg == u"--path")
            r.path = *value;
        else if (arg == u"--token")
            r.token = *value;
        else if (arg == u"--json")
            r.json = true;
        else if (arg == u"--all")
            r.all = true;
        else if (arg == u"--no-updater")
            r.no_updater = true;
        else if (arg == u"--yes")
            r.yes = true;
        else if (arg == u"--from-file")
            r.from_file = *value;
        else if (arg == u"--log")
            r.log_file = *value;
    }

    // The table allows '--all' for status only, so this conflict can arise for that command alone.
    if (r.all && r.path)
        return wrong(QStringLiteral("'--all' and '--path' cannot be given together"));
    if (r.command == Command::install) {
        if (positional.size() != 1)
            return wrong(positional.isEmpty()
                    ? QStringLiteral("'install' needs a PROJECT[@VERSION]")
                    : QStringLiteral("'install' takes one PROJECT[@VERSION]"));
        const QString& target = positional.first();
        const qsizetype at = target.indexOf(QLatin1Char('@'));
        r.project = (at < 0 ? target : target.left(at)).trimmed();
        if (at >= 0)
            r.version = target.mid(at + 1).trimmed();
        // 'demo@' has a version that is set but empty and '@1.4' has an empty project. With both
        // refused, later code can rely on a version, when present, having text.
        if (r.project.isEmpty() || (r.version && r.version->isEmpty()))
            return wrong(QStringLiteral("'%1' is not PROJECT or PROJECT@VERSION").arg(target));
    } else if (!positional.isEmpty()) {
        return wrong(QStringLiteral("unexpected argument '%1'").arg(positional.first()));
    }
    return Parsed { r, {} };
}

QString help_text()
{
    // The markers are filled by a single arg() call, which replaces them in one pass, so a '%1'
    // inside the log folder's path is not replaced again. In this text itself, a '%' followed by a
    // digit would be read as a marker.
    return QStringLiteral(
        "%1 %2, command line\n"
        "\n"
        "Usage:\n"
        "  jov-cli status [--path DIR | --all] [--json] [--log FILE]\n"
        "  jov-cli list [--path DIR] [--token T] [--json] [--log FILE]\n"
        "  jov-cli install PROJECT[@VERSION] [--path DIR] [--token T] [--no-updater] [--yes]\n"
        "                  [--from-file FILE] [--log FILE]\n"
        "  jov-cli restore [--path DIR] [--yes] [--log FILE]\n"
        "  jov-cli repair [--path DIR] [--token T] [--no-updater] [--yes] [--log FILE]\n"
        "  jov-cli --help\n"
        "\n"
        "Commands:\n"
        "  status   The RSI Launcher found (or the one at DIR), its version, whether it is\n"
        "           running, the state of its app.asar and the build recorded there. The state\n"
        "           is one of: original (the launcher's own app.asar, nothing of ours),\n"
        "           installed (the recorded build, intact), launcher_updated (the launcher has\n"
        "           replaced the installed build with its own new app.asar), unknown (an\n"
        "           app.asar or a record that cannot be accounted for). With --json, one JSON\n"
        "           document: state, launcher {folder, archive, found_by, version, running},\n"
        "           recorded_build {project_id, project_name, mod_version, build_id, sha256,\n"
        "           installed_at} or null, original_kept, record_pending. With --all, every\n"
        "           RSI Launcher that the automatic search finds, in its order (with --json,\n"
        "           {launchers: [...]}, one such document each).\n"
        "  list     The builds of the catalogue by project, in the installer's order, with the\n"
        "           compatibility of each with the RSI Launcher found (or the one at DIR).\n"
        "  install  Installs a build of PROJECT (its id or its name) into the RSI Launcher: the\n"
        "           given VERSION, else the first build of the project that the list shows and\n"
        "           that is not incompatible.\n"
        "  restore  Puts back the RSI Launcher's own app.asar, kept as original.app.asar in\n"
        "           resources/jov_backups when a build was first installed, after checking it\n"
        "           against its recorded checksum, and removes the updater. When the launcher\n"
        "           has its own app.asar already (state original or launcher_updated) it says\n"
        "           so, touches nothing and exits 0.\n"
        "  repair   After the launcher updated itself (state launcher_updated): installs the\n"
        "           recorded build again, with the same checks as install. Exits 0 when\n"
        "           repaired or when there is nothing to repair (it says which), 7 when the\n"
        "           catalogue no longer offers that build or it is not compatible with the\n"
        "           launcher now (the compatible builds are listed).\n"
        "\n"
        "Options:\n"
        "  --path DIR    The RSI Launcher folder, its 'RSI Launcher.exe' or its app.asar, instead\n"
        "                of the automatic search.\n"
        "  --token T     Tokens unlocking hidden projects.\n"
        "  --json        status, list: one JSON document on standard output.\n"
        "  --no-updater  install: leave the updater out even where the build comes with it.\n"
        "  --yes, -y     install, repair: do not ask before replacing app.asar, and go on\n"
        "                without the updater when it cannot be downloaded. restore: do not\n"
        "                ask first.\n"
        "  --from-file FILE\n"
        "                install: take the build's app.asar from FILE (downloaded by other\n"
        "                means) instead of downloading it. FILE must match the SHA-256 and size\n"
        "                the catalogue gives for that build; a build without a SHA-256 cannot be\n"
        "                installed from a file. Only the catalogue is fetched (and the updater,\n"
        "                when the build comes with it).\n"
        "  --log FILE    Write this run's log to FILE (appended). Without it the log goes to a\n"
        "                new file in %3, where the last %4 are kept.\n"
        "\n"
        "Ctrl+C (or SIGTERM, SIGHUP, closing the console) stops a command at its next safe\n"
        "point with exit code 3: app.asar is left as it was, the lock is released and no\n"
        "temporary file remains. Once app.asar is replaced, during the updater download, it\n"
        "asks on a terminal whether to keep the new build without the updater or to restore\n"
        "the backup; without a terminal it keeps the build and exits with 6.\n"
        "\n"
        "Environment:\n"
        "  JOV_HANDLER_BASE  base address of the catalogue service\n"
        "  JOV_MANIFEST_URL  address of the manifest itself\n"
        "\n"
        "When a download fails, a second line on standard error names the cause (no\n"
        "connection, a certificate that is not trusted, a proxy asking for credentials, a full\n"
        "disk, ...). A transfer that breaks off is resumed where it stopped, up to 5 attempts.\n"
        "\n"
        "Exit codes:\n"
        "  0  installed, or restored (status, list: done)\n"
        "  1  failed; the reason is on standard error\n"
        "  2  wrong usage\n"
        "  3  canceled (Ctrl+C, or the question answered with no)\n"
        "  4  RSI Launcher is running\n"
        "  5  administrator rights are needed; run the same command again from an elevated\n"
        "     prompt (jov-cli never elevates itself)\n"
        "  6  stopped during the updater download without a terminal: the build is installed\n"
        "     and kept, the updater is not\n"
        "  7  repair: the recorded build is no longer offered or not compatible\n"
        "  8  install, repair, restore with --yes: whether RSI Launcher is running cannot be\n"
        "     told (the process list cannot be read); close it and run the command again\n"
        "     without --yes, then confirm that it is closed\n")
        .arg(APP_TITLE, INSTALLER_VERSION, QDir::toNativeSeparators(default_run_log_folder()),
            QString::number(RUN_LOG_KEEP));
}

} // namespace jov::cli
