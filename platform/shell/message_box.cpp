#include "platform/shell/message_box.h"

#include "platform/shell/message_box_native.h"

#include <mutex>

namespace jov::platform {

namespace {
std::mutex g_hook_mutex;
NativeMessageBoxHook g_hook;
} // namespace

void set_native_message_box_hook(NativeMessageBoxHook hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

bool show_native_message_box(const std::string& text_utf8, const std::string& title_utf8,
    unsigned type, std::uintptr_t owner_window)
{
    const std::wstring text = native::message_box_text(text_utf8);
    const std::wstring title = native::message_box_text(title_utf8);
    // Called on a copy, outside the lock: a hook may itself set or clear the hook.
    NativeMessageBoxHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook(text, title, type, owner_window);
    return native::show_message_box(text, title, type, owner_window);
}

} // namespace jov::platform
