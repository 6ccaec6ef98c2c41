// jov-cli: the installer's command line. Console only; see jov-cli --help.
#include "cli/commands.h"
#include "platform/system/console.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    jov::platform::use_utf8_console_output();
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return jov::cli::run_cli(args);
}
