// The native message box, usable when no Qt dialog can be shown.
#pragma once

#include <functional>
#include <string>

namespace jov::platform {

// MB_OK | MB_ICONWARNING
constexpr unsigned NATIVE_BOX_WARNING_OK = 0x30;

// Shows MessageBoxW without an owner window; returns false when nothing could be shown
// (other systems, user32 or the entry point unreachable).
bool show_native_message_box(const std::string& text_utf8, const std::string& title_utf8,
                             unsigned type = NATIVE_BOX_WARNING_OK);

// Test seam: when set, receives the converted UTF-16 text, title and type that would have
// gone to MessageBoxW, and its result is returned instead. Pass an empty function to clear.
using NativeMessageBoxHook
    = std::function<bool(const std::wstring& text, const std::wstring& title, unsigned type)>;
void set_native_message_box_hook(NativeMessageBoxHook hook);

} // namespace jov::platform
