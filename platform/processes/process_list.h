// The running processes, as far as this user may see them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jov::platform {

// Full image paths (Win32 form) of the running processes whose executable file name passes
// `name_matches`, in the order of the process snapshot. A process that cannot be opened or
// queried is passed over. Empty on other systems and when no snapshot can be taken.
std::vector<std::string> process_image_paths(
    const std::function<bool(const std::string& exe_file)>& name_matches);

// Whether a process whose executable file name is `exe_file` (letter case ignored, as Windows
// compares file names) is in the process snapshot. Nothing is opened, so processes of other
// users and elevated ones count too. Nothing when no snapshot can be taken, and on other
// systems.
std::optional<bool> process_name_running(const std::string& exe_file);

} // namespace jov::platform
