#include "platform/shell/message_box.h"

#include <mutex>

namespace jov::platform {

namespace {
std::mutex g_hook_mutex;
NativeMessageBoxHook g_hook;

std::wstring to_wide(const std::string& s)
{
    // Enough for the seam: code points from UTF-8, invalid bytes passed through as-is.
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + static_cast<size_t>(len) > s.size())
            len = 1;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(len);
    }
    return out;
}
} // namespace

void set_native_message_box_hook(NativeMessageBoxHook hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

bool show_native_message_box(const std::string& text_utf8, const std::string& title_utf8,
    unsigned type, std::uintptr_t owner_window)
{
    std::lock_guard lock(g_hook_mutex);
    if (g_hook)
        return g_hook(to_wide(text_utf8), to_wide(title_utf8), type, owner_window);
    // There is no native box here; nothing is shown.
    return false;
}

} // namespace jov::platform
