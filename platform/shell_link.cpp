/*
 * Gets a shortcut's target by parsing the Shell Link bytes directly, without the shell's COM
 * objects. The file is loaded whole, the flags in its fixed header say which blocks follow, an ID
 * list is stepped over, and the LinkInfo block yields the local base path. Positions taken from
 * the file are compared with the bytes left before they are used, and a mismatch gives nothing.
 * The caller's normalize has the last word on the path.
 */
#include "platform/shell_link.h"

#include "platform/text.h"

#include <filesystem>
#include <fstream>
#include <new>

namespace jov::platform {

namespace {

constexpr std::uint32_t HAS_LINK_TARGET_ID_LIST = 1u << 0;
constexpr std::uint32_t HAS_LINK_INFO = 1u << 1;
// Counted from the start of the file, whereas LOCAL_BASE_PATH_OFFSET_AT counts from the start of
// LinkInfo.
constexpr std::size_t LINK_FLAGS_AT = 20;
constexpr std::uint32_t MIN_LINK_INFO_SIZE = 28;
constexpr std::size_t LOCAL_BASE_PATH_OFFSET_AT = 16;

// Callers have checked that the bytes are there.
std::uint32_t le16(std::string_view b, std::size_t at)
{
    // The step through unsigned char keeps bytes from 0x80 up from turning negative and setting
    // the high bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]))
        | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

} // namespace

std::optional<std::string> lnk_local_base_path(std::string_view bytes)
{
    const std::size_t size = bytes.size();
    if (size < LNK_HEADER_SIZE)
        return std::nullopt;
    // The explicit length is needed because the literal contains NULs and would otherwise end
    // after its first byte.
    if (bytes.substr(0, 4) != std::string_view("\x4C\x00\x00\x00", 4))
        return std::nullopt;
    const std::uint32_t flags = le32(bytes, LINK_FLAGS_AT);
    std::size_t pos = LNK_HEADER_SIZE;

    if (flags & HAS_LINK_TARGET_ID_LIST) {
        if (size - pos < 2)
            return std::nullopt;
        // The list's size field does not count its own 2 bytes: a size of 20 moves pos from 76 to
        // 98.
        pos += 2 + le16(bytes, pos); // at most 65537 past a position within the file
    }
    // Every comparison below is made against what is left, so no sum can overflow.
    if (!(flags & HAS_LINK_INFO) || pos > size || size - pos < 4)
        return std::nullopt;

    const std::size_t info = pos;
    const std::uint32_t info_size = le32(bytes, info);
    if (info_size < MIN_LINK_INFO_SIZE || info_size > size - info)
        return std::nullopt;
    // info_size >= 28 and within the file, so the offset field is too.
    const std::uint32_t offset = le32(bytes, info + LOCAL_BASE_PATH_OFFSET_AT);
    // An offset of 0 would point back at the block's own size field.
    if (offset == 0 || offset >= size - info)
        return std::nullopt;

    const std::size_t start = info + offset;
    const std::size_t zero = bytes.find('\0', start);
    if (zero == std::string_view::npos || zero == start)
        return std::nullopt;

    std::string path = trim_white_space(utf8_valid_only(bytes.substr(start, zero - start)));
    if (path.empty())
        return std::nullopt;
    return path;
}

std::optional<std::string> read_file_bytes(const std::string& path)
{
    try {
        // The u8string makes the path read the bytes as UTF-8, not in the system's narrow
        // encoding.
        const std::filesystem::path fs_path(std::u8string(path.begin(), path.end()));
        std::ifstream in(fs_path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string data;
        char chunk[65536];
        // The last, partial read fails but still delivers bytes, hence the gcount test: 70000
        // bytes arrive as 65536 and 4464, and the next read gives 0.
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            data.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Reaching the end sets eof and fail, not bad, so only a real read error discards the
        // data.
        if (in.bad())
            return std::nullopt;
        return data;
    } catch (const std::exception&) {
        // An unrepresentable path or a file too large to hold reads as unreadable.
        return std::nullopt;
    }
}

std::optional<std::string> read_lnk_target(const std::string& shortcut_path,
    const std::function<std::optional<std::string>(const std::string&)>& normalize)
{
    const std::optional<std::string> data = read_file_bytes(shortcut_path);
    if (!data)
        return std::nullopt;
    const std::optional<std::string> target = lnk_local_base_path(*data);
    if (!target || !normalize)
        return std::nullopt;
    return normalize(*target);
}

} // namespace jov::platform
