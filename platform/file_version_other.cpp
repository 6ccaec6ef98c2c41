#include "platform/file_version.h"

namespace jov::platform {

std::optional<std::string> get_file_version_windows(const std::string&)
{
    // Version resources are a Windows matter.
    return std::nullopt;
}

} // namespace jov::platform
