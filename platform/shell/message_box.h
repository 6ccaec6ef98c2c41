// The native message box, usable when no Qt dialog can be shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace jov::platform {

// MB_OK | MB_ICONWARNING
constexpr unsigned NATIVE_BOX_WARNING_OK = 0x30;

// Shows MessageBoxW, owned by `owner_window` (an HWND; 0 for none) so that the window under it
// cannot be used while it shows; returns false when nothing could be shown (other systems,
// user32 or the entry point unreachable).
bool show_native_message_box(const std::string& text_utf8, const std::string& title_utf8,
    unsigned type = NATIVE_BOX_WARNING_OK, std::uintptr_t owner_window = 0);

// Test seam: when set, receives the converted UTF-16 text, title, type and owner that would
// have gone to MessageBoxW, and its result is returned instead. Pass an empty function to clear.
using NativeMessageBoxHook = std::function<bool(
    const std::wstring& text, const std::wstring& title, unsigned type, std::uintptr_t owner)>;
void set_native_message_box_hook(NativeMessageBoxHook hook);

} // namespace jov::platform
