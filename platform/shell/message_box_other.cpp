#include "platform/shell/message_box_native.h"
#include "platform/system/text.h"

namespace jov::platform::native {

std::wstring message_box_text(const std::string& utf8)
{
    // Code points, as wchar_t holds them here; a byte that starts no valid sequence becomes
    // U+FFFD, as Windows converts it.
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t len = utf8_sequence_length(utf8, i);
        if (len == 0) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(utf8_decode_at(utf8, i, len)));
        i += len;
    }
    return out;
}

bool show_message_box(const std::wstring&, const std::wstring&, unsigned, std::uintptr_t)
{
    // There is no native box here; nothing is shown.
    return false;
}

} // namespace jov::platform::native
