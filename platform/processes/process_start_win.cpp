#include "platform/processes/process_start.h"

namespace jov::platform {

StartResult start_detached(
    const std::vector<std::string>&, const std::vector<std::string>&, const std::string&)
{
    return { false, "not available on Windows" };
}

} // namespace jov::platform
