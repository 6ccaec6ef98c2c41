// jov-cli restore: the launcher's own archive, kept when a build was first installed, put back
// by the same worker as the build page's "Restore original".
#pragma once

#include "cli/arguments.h"

namespace jov::cli {

int run_restore(const Request& request);

} // namespace jov::cli
