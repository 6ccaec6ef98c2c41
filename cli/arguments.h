// The command line of jov-cli, read into one request or refused as wrong usage.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace jov::cli {

enum class Command { help, status, list, install, restore, repair };

struct Request {
    Command command = Command::help;
    std::optional<QString> path; // --path DIR
    QString token; // --token T
    bool json = false; // --json (status, list)
    bool all = false; // --all (status)
    bool no_updater = false; // --no-updater
    bool yes = false; // --yes
    std::optional<QString> from_file; // --from-file FILE
    std::optional<QString> log_file; // --log FILE
    QString project; // install PROJECT[@VERSION]
    std::optional<QString> version;
};

struct Parsed {
    std::optional<Request> request;
    QString error; // why the usage is wrong, when there is no request
};

// The arguments after the program's name.
Parsed parse_arguments(const QStringList& args);

// The text of --help, exit codes included.
QString help_text();

} // namespace jov::cli
