// The commands of jov-cli on the installer's core: what they find, fetch and decide is what the
// wizard's pages find, fetch and decide.
#pragma once

#include "cli/arguments.h"
#include "core/catalogue/build_catalogue.h"
#include "core/catalogue/manifest.h"
#include "core/install/install_session.h"
#include "core/launcher/launcher_install.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace jov::cli {

// The whole program after QCoreApplication exists: `args` without the program's name. Returns
// the exit code.
int run_cli(const QStringList& args);

// Opens the run's log file (--log FILE, else a new file in the log folder) and writes the
// program's version and its arguments, the token masked.
void start_run_log(const Request& request, const QStringList& args);

int run_status(const Request& request);
int run_list(const Request& request);

// An RSI Launcher installation the way the path page accepts one.
struct FoundLauncher {
    QString root;
    QString asar_path;
    QString found_by;
    std::optional<QString> version;
};

// The given path through the path page's recognition, or the automatic search; none when
// nothing was found (the reason is printed on standard error).
std::optional<FoundLauncher> find_launcher(const std::optional<QString>& path, bool quiet);
// The launcher of an archive that Auto search found: its folder, version and how it was found.
FoundLauncher found_launcher(const AsarMatch& match);

// The manifest past the installer's version gate, and the builds it offers to `token`; none
// when it could not be fetched, the gate refused or the builds could not be read (the reason
// is printed on standard error).
struct GatedCatalogue {
    Json manifest;
    QList<Build> builds;
};
std::optional<GatedCatalogue> fetch_gated_catalogue(const QString& token);

// The checks before the launcher's archive is written, as the wizard makes them, by the run's
// session (which then holds the run lock until it goes): one run per launcher, the launcher
// closed (`running_text` says so otherwise, the session's text when empty; when that cannot be
// told the user is asked, and `yes` refuses instead, since nobody is there to answer) and its
// folder writable without elevation. The exit code when one refuses (its reason printed on
// standard error), nothing when all pass.
std::optional<int> claim_launcher(InstallSession& session, const FoundLauncher& launcher,
    bool with_updater, bool yes, const QString& running_text = QString());

// The temp files that runs which have ended left beside the archive (a cut download of up to
// the build's size), removed and said, also when the command has nothing else to do. Those of
// a run that still lives are left alone.
void remove_dead_runs_temps(const QString& asar_path);

} // namespace jov::cli
