// The system half of the native message box (message_box.cpp holds the rest); one
// implementation in message_box_win.cpp, one in message_box_other.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace jov::platform::native {

// The text as the system's box takes it (UTF-16 on Windows).
std::wstring message_box_text(const std::string& utf8);

// Shows the box; false when nothing could be shown.
bool show_message_box(
    const std::wstring& text, const std::wstring& title, unsigned type, std::uintptr_t owner);

} // namespace jov::platform::native
