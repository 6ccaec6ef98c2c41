// The commands of jov-cli on the installer's core: what they find, fetch and decide is what the
// wizard's pages find, fetch and decide.
#pragma once

#include "cli/arguments.h"
#include "core/catalogue/build_catalogue.h"
#include "core/catalogue/manifest.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace jov::cli {

// The whole program after QCoreApplication exists: `args` without the program's name. Returns
// the exit code.
int run_cli(const QStringList& args);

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

// The manifest, past the installer's version gate; none when it could not be fetched or the
// gate refused (the reason is printed on standard error).
std::optional<Json> fetch_gated_manifest();

} // namespace jov::cli
