#include "platform/processes/process_list.h"

namespace jov::platform {

std::vector<std::string> process_image_paths(
    const std::function<bool(const std::string& exe_file)>&)
{
    return {};
}

std::optional<bool> process_name_running(const std::string&)
{
    return std::nullopt;
}

} // namespace jov::platform
