// The target of a Shell Link (.lnk) file: only the local base path of its LinkInfo is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jov::platform {

// Size of the fixed Shell Link header; shorter files are not shortcuts.
inline constexpr std::size_t LNK_HEADER_SIZE = 76;

// The local base path stored in a shortcut's bytes: LocalBasePathUnicode when the LinkInfo has
// it (unpaired surrogates dropped), otherwise the ANSI local base path read in the ANSI code
// page (ansi_to_utf8); as UTF-8 with white space trimmed, or nothing when the bytes are no
// shortcut, carry no local base path or the path is empty. Every offset in the bytes is checked
// against their length first: nothing outside `bytes` is ever read, whatever the file claims.
std::optional<std::string> lnk_local_base_path(std::string_view bytes);

// The whole content of a file, or nothing when it cannot be read. Paths are UTF-8.
std::optional<std::string> read_file_bytes(const std::string& path);

// Reads a shortcut file and hands its local base path to `normalize` (which turns it into an
// existing resolved path, or nothing); nothing when the file cannot be read or parsed.
std::optional<std::string> read_lnk_target(const std::string& shortcut_path,
    const std::function<std::optional<std::string>(const std::string&)>& normalize);

} // namespace jov::platform
