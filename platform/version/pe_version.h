// The version of a Windows executable read straight from its bytes: the PE headers, the
// resource directory and the version resource, without any Windows call. Systems without
// version.dll (Linux players keep the launcher in a Wine prefix) read the launcher this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jov::platform {

// Up to `size` bytes of the file from `offset`; fewer where the file ends or cannot be read.
using ByteReader = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// No single read asks for more than this; the version resource itself is at most 64 KiB.
inline constexpr std::size_t PE_MAX_READ = 64 * 1024;

// The value the Windows reader gives: the normalised ProductVersion of the first translation,
// else its normalised FileVersion. The resource taken is RT_VERSION, id 1, language neutral,
// else US English, else the first one listed. Nothing for anything that is not a well-formed
// PE image with such a resource; no read goes past a table's stated size or the file's end.
std::optional<std::string> pe_file_version(std::uint64_t file_size, const ByteReader& read);
std::optional<std::string> pe_file_version(std::string_view bytes);

// The same for a regular file on disk, read in bounded pieces; nothing for anything else.
std::optional<std::string> get_file_version_pe(const std::string& path_utf8);

} // namespace jov::platform
