/*
 * Lower-cases text and converts ANSI bytes by way of UTF-16. Both functions call the system twice,
 * first for the length and then to fill a buffer of that size.
 */
#include "platform/system/text.h"

#include "platform/system/win_util.h"

namespace jov::platform {

std::string lower_text(std::string_view utf8)
{
    std::wstring wide = win::widen(utf8);
    if (wide.empty())
        return {};
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
        static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0)
        return std::string(utf8);
    std::wstring lower(static_cast<std::size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
        static_cast<int>(wide.size()), lower.data(), n, nullptr, nullptr, 0);
    return win::narrow(lower);
}

std::string ansi_to_utf8(std::string_view bytes)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty input is answered first.
    if (bytes.empty())
        return {};
    const int n
        = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return win::narrow(wide);
}

} // namespace jov::platform
