#include "platform/shell/shell_link.h"

#include "platform/system/text.h"

#include <filesystem>
#include <fstream>
#include <new>

namespace jov::platform {

namespace {

constexpr std::uint32_t HAS_LINK_TARGET_ID_LIST = 1u << 0;
constexpr std::uint32_t HAS_LINK_INFO = 1u << 1;
constexpr std::size_t LINK_FLAGS_AT = 20;
constexpr std::uint32_t MIN_LINK_INFO_SIZE = 28;
constexpr std::size_t LOCAL_BASE_PATH_OFFSET_AT = 16;
// A LinkInfo header this long or longer carries the offsets of the Unicode paths too.
constexpr std::uint32_t UNICODE_LINK_INFO_HEADER_SIZE = 0x24;
constexpr std::size_t LINK_INFO_HEADER_SIZE_AT = 4;
constexpr std::size_t LOCAL_BASE_PATH_UNICODE_OFFSET_AT = 28;

// Callers have checked that the bytes are there.
std::uint32_t le16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]))
        | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The NUL-terminated UTF-16LE text at `start`, as UTF-8 with unpaired surrogates dropped;
// nothing when no terminator lies within the bytes.
std::optional<std::string> utf16le_text(std::string_view b, std::size_t start)
{
    std::string out;
    for (std::size_t at = start; b.size() - at >= 2; at += 2) {
        const std::uint32_t unit = le16(b, at);
        if (unit == 0)
            return out;
        if (unit >= 0xD800 && unit <= 0xDBFF && b.size() - at >= 4) {
            const std::uint32_t low = le16(b, at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            continue;
        append_utf8(out, unit);
    }
    return std::nullopt;
}

// The LocalBasePathUnicode of a LinkInfo whose size has been checked; Windows writes it when
// the path has characters outside the ANSI code page, where the ANSI path holds "?" instead.
std::optional<std::string> unicode_local_base_path(
    std::string_view bytes, std::size_t info, std::uint32_t info_size)
{
    const std::uint32_t header_size = le32(bytes, info + LINK_INFO_HEADER_SIZE_AT);
    if (header_size < UNICODE_LINK_INFO_HEADER_SIZE || info_size < UNICODE_LINK_INFO_HEADER_SIZE)
        return std::nullopt;
    const std::uint32_t offset = le32(bytes, info + LOCAL_BASE_PATH_UNICODE_OFFSET_AT);
    if (offset == 0 || offset >= bytes.size() - info)
        return std::nullopt;
    const std::optional<std::string> text = utf16le_text(bytes, info + offset);
    if (!text)
        return std::nullopt;
    std::string path = trim_white_space(*text);
    if (path.empty())
        return std::nullopt;
    return path;
}

} // namespace

std::optional<std::string> lnk_local_base_path(std::string_view bytes)
{
    const std::size_t size = bytes.size();
    if (size < LNK_HEADER_SIZE)
        return std::nullopt;
    if (bytes.substr(0, 4) != std::string_view("\x4C\x00\x00\x00", 4))
        return std::nullopt;
    const std::uint32_t flags = le32(bytes, LINK_FLAGS_AT);
    std::size_t pos = LNK_HEADER_SIZE;

    if (flags & HAS_LINK_TARGET_ID_LIST) {
        if (size - pos < 2)
            return std::nullopt;
        pos += 2 + le16(bytes, pos); // at most 65537 past a position within the file
    }
    // Every comparison below is made against what is left, so no sum can overflow.
    if (!(flags & HAS_LINK_INFO) || pos > size || size - pos < 4)
        return std::nullopt;

    const std::size_t info = pos;
    const std::uint32_t info_size = le32(bytes, info);
    if (info_size < MIN_LINK_INFO_SIZE || info_size > size - info)
        return std::nullopt;
    if (std::optional<std::string> unicode = unicode_local_base_path(bytes, info, info_size))
        return unicode;
    // info_size >= 28 and within the file, so the offset field is too.
    const std::uint32_t offset = le32(bytes, info + LOCAL_BASE_PATH_OFFSET_AT);
    if (offset == 0 || offset >= size - info)
        return std::nullopt;

    const std::size_t start = info + offset;
    const std::size_t zero = bytes.find('\0', start);
    if (zero == std::string_view::npos || zero == start)
        return std::nullopt;

    // Written in the writing system's ANSI code page, not UTF-8: "É" is one byte there.
    std::string path = trim_white_space(ansi_to_utf8(bytes.substr(start, zero - start)));
    if (path.empty())
        return std::nullopt;
    return path;
}

std::optional<std::string> read_file_bytes(const std::string& path)
{
    try {
        const std::filesystem::path fs_path(std::u8string(path.begin(), path.end()));
        std::ifstream in(fs_path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string data;
        char chunk[65536];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            data.append(chunk, static_cast<std::size_t>(in.gcount()));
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
