// jov-cli install: one build into the RSI Launcher, by the installation page's worker.
#pragma once

#include "cli/arguments.h"
#include "core/install/run_ending.h"

namespace jov::cli {

int run_install(const Request& request);
// The exit code of a run's ending, for an installation and a restore alike.
int exit_code_for(const RunEnding& ending);
// jov-cli repair: the recorded build again, after the launcher updated itself.
int run_repair(const Request& request);

} // namespace jov::cli
