#include "platform/shell/message_box.h"

#include "platform/system/win_util.h"

#include <mutex>

namespace jov::platform {

namespace {
std::mutex g_hook_mutex;
NativeMessageBoxHook g_hook;
using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
} // namespace

void set_native_message_box_hook(NativeMessageBoxHook hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

bool show_native_message_box(const std::string& text_utf8, const std::string& title_utf8,
    unsigned type, std::uintptr_t owner_window)
{
    const std::wstring text = win::widen(text_utf8);
    const std::wstring title = win::widen(title_utf8);
    {
        std::lock_guard lock(g_hook_mutex);
        if (g_hook)
            return g_hook(text, title, type, owner_window);
    }
    win::SystemLibrary user32(L"user32.dll");
    auto fn = user32.get<MessageBoxWFn>("MessageBoxW");
    if (!fn)
        return false;
    HWND owner = reinterpret_cast<HWND>(owner_window);
    if (owner && !IsWindow(owner))
        owner = nullptr;
    return fn(owner, text.c_str(), title.c_str(), type) != 0;
}

} // namespace jov::platform
