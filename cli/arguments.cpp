#include "cli/arguments.h"

#include "core/app_info.h"
#include "core/run_log.h"

#include <QDir>

#include <QSet>

#include <algorithm>

namespace jov::cli {

namespace {

struct KnownOption {
    QString name;
    bool takes_value;
    QSet<Command> commands;
};

const QList<KnownOption>& known_options()
{
    static const QList<KnownOption> options {
        { QStringLiteral("--path"), true,
            { Command::status, Command::list, Command::install, Command::restore } },
        { QStringLiteral("--token"), true, { Command::list, Command::install } },
        { QStringLiteral("--json"), false, { Command::list } },
        { QStringLiteral("--no-updater"), false, { Command::install } },
        { QStringLiteral("--yes"), false, { Command::install, Command::restore } },
        { QStringLiteral("--log"), true,
            { Command::status, Command::list, Command::install, Command::restore } },
    };
    return options;
}

Parsed wrong(const QString& why)
{
    return Parsed { std::nullopt, why };
}

} // namespace

Parsed parse_arguments(const QStringList& args)
{
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h")))
        return Parsed { Request { Command::help }, {} };
    if (args.isEmpty())
        return wrong(QStringLiteral("no command given"));

    Request r;
    const QString& name = args.first();
    if (name == u"status")
        r.command = Command::status;
    else if (name == u"list")
        r.command = Command::list;
    else if (name == u"install")
        r.command = Command::install;
    else if (name == u"restore")
        r.command = Command::restore;
    else if (name == u"help")
        return Parsed { Request { Command::help }, {} };
    else
        return wrong(QStringLiteral("unknown command '%1'").arg(name));

    QStringList positional;
    QSet<QString> seen;
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString arg = args.at(i);
        if (arg == u"-y")
            arg = QStringLiteral("--yes");
        if (!arg.startsWith(QLatin1String("--"))) {
            positional << arg;
            continue;
        }
        std::optional<QString> value;
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
        }
        const auto known = std::find_if(known_options().cbegin(), known_options().cend(),
            [&](const KnownOption& s) { return s.name == arg; });
        if (known == known_options().cend() || !known->commands.contains(r.command))
            return wrong(QStringLiteral("unknown option '%1' for '%2'").arg(arg, name));
        if (seen.contains(arg))
            return wrong(QStringLiteral("option '%1' given twice").arg(arg));
        seen.insert(arg);
        if (known->takes_value) {
            if (!value) {
                if (i + 1 >= args.size())
                    return wrong(QStringLiteral("option '%1' needs a value").arg(arg));
                value = args.at(++i);
            }
            if (value->trimmed().isEmpty())
                return wrong(QStringLiteral("option '%1' needs a value").arg(arg));
        } else if (value) {
            return wrong(QStringLiteral("option '%1' takes no value").arg(arg));
        }
        if (arg == u"--path")
            r.path = *value;
        else if (arg == u"--token")
            r.token = *value;
        else if (arg == u"--json")
            r.json = true;
        else if (arg == u"--no-updater")
            r.no_updater = true;
        else if (arg == u"--yes")
            r.yes = true;
        else if (arg == u"--log")
            r.log_file = *value;
    }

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
        if (r.project.isEmpty() || (r.version && r.version->isEmpty()))
            return wrong(QStringLiteral("'%1' is not PROJECT or PROJECT@VERSION").arg(target));
    } else if (!positional.isEmpty()) {
        return wrong(QStringLiteral("unexpected argument '%1'").arg(positional.first()));
    }
    return Parsed { r, {} };
}

QString help_text()
{
    return QStringLiteral(
        "%1 %2, command line\n"
        "\n"
        "Usage:\n"
        "  jov-cli status [--path DIR] [--log FILE]\n"
        "  jov-cli list [--path DIR] [--token T] [--json] [--log FILE]\n"
        "  jov-cli install PROJECT[@VERSION] [--path DIR] [--token T] [--no-updater] [--yes]\n"
        "                  [--log FILE]\n"
        "  jov-cli restore [--path DIR] [--yes] [--log FILE]\n"
        "  jov-cli --help\n"
        "\n"
        "Commands:\n"
        "  status   The RSI Launcher found (or the one at DIR), its version and whether it is\n"
        "           running.\n"
        "  list     The builds of the catalogue by project, in the installer's order, with the\n"
        "           compatibility of each with the RSI Launcher found (or the one at DIR).\n"
        "  install  Installs a build of PROJECT (its id or its name) into the RSI Launcher: the\n"
        "           given VERSION, else the first build of the project that the list shows and\n"
        "           that is not incompatible.\n"
        "  restore  Puts back the RSI Launcher's own app.asar, kept as original.app.asar in\n"
        "           resources/jov_backups when a build was first installed, and removes the\n"
        "           updater.\n"
        "\n"
        "Options:\n"
        "  --path DIR    The RSI Launcher folder, its 'RSI Launcher.exe' or its app.asar, instead\n"
        "                of the automatic search.\n"
        "  --token T     Tokens unlocking hidden projects.\n"
        "  --json        list: one JSON document on standard output.\n"
        "  --no-updater  install: leave the updater out even where the build comes with it.\n"
        "  --yes, -y     install: do not ask before replacing app.asar, and go on without the\n"
        "                updater when it cannot be downloaded. restore: do not ask first.\n"
        "  --log FILE    Write this run's log to FILE (appended). Without it the log goes to a\n"
        "                new file in %3, where the last %4 are kept.\n"
        "\n"
        "Ctrl+C during an installation stops it at its next safe point: app.asar is left as it\n"
        "was and no temporary file remains.\n"
        "\n"
        "Environment:\n"
        "  JOV_HANDLER_BASE  base address of the catalogue service\n"
        "  JOV_MANIFEST_URL  address of the manifest itself\n"
        "\n"
        "Exit codes:\n"
        "  0  installed, or restored (status, list: done)\n"
        "  1  failed; the reason is on standard error\n"
        "  2  wrong usage\n"
        "  3  canceled (Ctrl+C, or the question answered with no)\n"
        "  4  RSI Launcher is running\n"
        "  5  administrator rights are needed; run the same command again from an elevated\n"
        "     prompt (jov-cli never elevates itself)\n")
        .arg(APP_TITLE, INSTALLER_VERSION, QDir::toNativeSeparators(default_run_log_folder()),
            QString::number(RUN_LOG_KEEP));
}

} // namespace jov::cli
