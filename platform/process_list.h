// The running processes, as far as this user may see them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace jov::platform {

// Full image paths (Win32 form) of the running processes whose executable file name passes
// `name_matches`, in the order of the process snapshot. A process that cannot be opened or
// queried is passed over. Empty on other systems and when no snapshot can be taken.
std::vector<std::string> process_image_paths(
    const std::function<bool(const std::string& exe_file)>& name_matches);

} // namespace jov::platform
