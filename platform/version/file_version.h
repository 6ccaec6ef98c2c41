// The version of an executable, read from its version resource.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jov::platform {

// The normalised ProductVersion of the file's first translation, else its normalised
// FileVersion; nothing when the file is no regular file, has no version resource, an empty
// translation table or neither text holds a digit. Always nothing on other systems.
std::optional<std::string> get_file_version_windows(const std::string& exe_path_utf8);

// At most the first three runs of ASCII digits of the text, joined by "." and kept exactly as
// written (leading zeros too); nothing when the text holds no digit.
std::optional<std::string> normalize_version_text(std::string_view text);

} // namespace jov::platform
