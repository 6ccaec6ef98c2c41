// Starting a program with arguments and extra environment entries, detached, never through a
// shell: how a launcher inside a Wine prefix is started.
#pragma once

#include "platform/processes/process_run.h"

#include <string>
#include <vector>

namespace jov::platform {

// Starts args[0] (a full path) with the rest as its arguments, the current environment plus
// `environment` (NAME=value, replacing the same names) and `working_folder` as its current
// folder; it is neither waited for nor watched and inherits no handles. On Windows nothing is
// started (the launcher there starts through start_program).
StartResult start_detached(const std::vector<std::string>& args,
    const std::vector<std::string>& environment, const std::string& working_folder);

} // namespace jov::platform
