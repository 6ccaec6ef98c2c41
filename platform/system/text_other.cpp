#include "platform/system/text.h"

#include <cwctype>
#include <locale.h>

namespace jov::platform {

namespace {

// A private C.UTF-8 locale for case mapping; the process locale is left alone.
locale_t case_locale()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string lower_text(std::string_view utf8)
{
    const locale_t loc = case_locale();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t len = utf8_sequence_length(utf8, i);
        if (len <= 1) {
            // ASCII, or a byte outside any sequence: kept as it is, so distinct texts stay apart.
            const char c = utf8[i];
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
            ++i;
            continue;
        }
        char32_t c = utf8_decode_at(utf8, i, len);
        if (loc != static_cast<locale_t>(0))
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        append_utf8(out, c);
        i += len;
    }
    return out;
}

std::string ansi_to_utf8(std::string_view bytes)
{
    // A shortcut in a Wine prefix was written in the prefix's code page, which for the
    // languages that write accented Latin letters is Windows-1252.
    return windows_1252_to_utf8(bytes);
}

} // namespace jov::platform
