#include "platform/version/file_version.h"

#include "platform/version/pe_version.h"

namespace jov::platform {

std::optional<std::string> get_file_version_windows(const std::string& exe_path_utf8)
{
    // No version.dll here: the launcher (in a Wine prefix) is read from its own bytes.
    return get_file_version_pe(exe_path_utf8);
}

} // namespace jov::platform
