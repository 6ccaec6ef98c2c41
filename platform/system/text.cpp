/*
 * Checks, decodes and trims UTF-8, produces it from Windows-1252, and splits or joins paths.
 * Filtering, finding the first bad byte and trimming all rest on utf8_sequence_length, whose 0
 * means that no valid sequence starts there. utf8_decode_at checks nothing itself, so it is called
 * only after a length other than 0.
 */
#include "platform/system/text.h"

#include <cstdint>

namespace jov::platform {

// The lead byte fixes the length and the range of the second byte; later bytes only need the
// continuation form. The offset must be below s.size(), as the first byte is read unchecked. E2 82
// AC gives 3, while E0 80 80 gives 0 because its second byte is below A0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        else if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90; // overlong
        else if (c == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms of ASCII, and
        // F5 to FF begin nothing up to U+10FFFF.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid. The reads below rely on this test to
    // stay in bounds.
    if (s.size() - i < len)
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    return len;
}

// Strips the marker bits and joins six bits from each continuation byte: E2 82 AC gives 0x2000,
// 0x80 and 0x2C, together 0x20AC. Any length other than 1 to 3 is read as four bytes.
char32_t utf8_decode_at(std::string_view s, std::size_t i, std::size_t len)
{
    const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
    };
    switch (len) {
    case 1:
        return b(0);
    case 2:
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

namespace {

// Unicode's white space plus the separator controls 0x1C to 0x1F. The zero-width space U+200B does
// not count.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

} // namespace

std::string utf8_valid_only(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            // Skips a single byte, not the length the lead byte promised, so a valid character
            // right after it survives: E2 41 yields 41.
            ++i;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

std::size_t utf8_first_invalid(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0)
            return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string trim_white_space(std::string_view utf8)
{
    std::size_t begin = 0;
    std::size_t end = utf8.size();
    while (begin < end) {
        const std::size_t len = utf8_sequence_length(utf8, begin);
        if (len == 0 || !is_white_space(utf8_decode_at(utf8, begin, len)))
            break;
        begin += len;
    }
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
            --start;
        // The sequence must reach exactly to the end; a stray continuation byte makes the lengths
        // differ and stops the trimming. For 61 C2 A0 the start lands on C2, the length 2 matches,
        // U+00A0 is white space, and the end moves from 3 to 1.
        const std::size_t len = utf8_sequence_length(utf8, start);
        if (len != end - start || !is_white_space(utf8_decode_at(utf8, start, len)))
            break;
        end = start;
    }
    return std::string(utf8.substr(begin, end - begin));
}

bool lower_contains(std::string_view haystack, std::string_view lower_needle)
{
    // An empty needle is found in every haystack, even an empty one.
    return lower_text(haystack).find(lower_needle) != std::string::npos;
}

std::string windows_1252_to_utf8(std::string_view bytes)
{
    // 0x80 to 0x9F; 0x81, 0x8D, 0x8F, 0x90 and 0x9D are not in the code page.
    static constexpr char16_t c1[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020,
        0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018,
        0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153,
        0x009D, 0x017E, 0x0178 };
    std::string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // Bytes from 0xA0 up equal their code points. 0xE9 stays 0xE9 and is written as C3 A9;
        // 0x80 becomes 0x20AC and takes three bytes.
        const char16_t c = b >= 0x80 && b < 0xA0 ? c1[b - 0x80] : char16_t(b);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Three bytes are enough, as the largest value in the table is 0x2122.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string_view path_file_name(std::string_view path)
{
#ifdef _WIN32
    const std::size_t cut = path.find_last_of("\\/");
#else
    const std::size_t cut = path.find_last_of('/');
#endif
    // A path that ends in a separator gives an empty name. The result points into the caller's
    // text and must not outlive it.
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string join_path(std::string_view folder, std::string_view name)
{
#ifdef _WIN32
    constexpr char sep = '\\';
    const bool ends_with_sep = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
#else
    constexpr char sep = '/';
    const bool ends_with_sep = !folder.empty() && folder.back() == '/';
#endif
    std::string out(folder);
    // An empty folder adds no separator; otherwise a relative name would turn into a path from the
    // root.
    if (!ends_with_sep && !folder.empty())
        out.push_back(sep);
    out.append(name);
    return out;
}

} // namespace jov::platform
