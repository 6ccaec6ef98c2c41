// jov-cli install: one build into the RSI Launcher, by the installation page's worker.
#pragma once

#include "cli/arguments.h"

namespace jov::cli {

int run_install(const Request& request);
// jov-cli repair: the recorded build again, after the launcher updated itself.
int run_repair(const Request& request);

} // namespace jov::cli
