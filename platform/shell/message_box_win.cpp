/*
 * Shows the box through a MessageBoxW looked up in user32 at run time, so a failed lookup comes
 * back as false.
 */
#include "platform/shell/message_box_native.h"
#include "platform/system/win_util.h"

namespace jov::platform::native {

namespace {
using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
} // namespace

std::wstring message_box_text(const std::string& utf8)
{
    return win::widen(utf8);
}

bool show_message_box(
    const std::wstring& text, const std::wstring& title, unsigned type, std::uintptr_t owner)
{
    const win::SystemLibrary user32(L"user32.dll");
    const auto fn = user32.get<MessageBoxWFn>("MessageBoxW");
    if (!fn)
        return false;
    HWND window = reinterpret_cast<HWND>(owner);
    // MessageBoxW fails on an owner handle that no longer names a window; without an owner the box
    // still shows.
    if (window && !IsWindow(window))
        window = nullptr;
    return fn(window, text.c_str(), title.c_str(), type) != 0;
}

} // namespace jov::platform::native
