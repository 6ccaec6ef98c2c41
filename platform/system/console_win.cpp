#include "platform/system/console.h"

#include "platform/system/win_util.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>

namespace jov::platform {

namespace {

std::atomic_bool g_interrupted { false };

// Runs on a thread the system creates for the event.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_interrupted.store(true);
        return TRUE;
    }
    if (event == CTRL_CLOSE_EVENT) {
        // The process ends when this returns: the main thread gets a moment to stop the run at
        // its next safe point and remove its temp files first.
        g_interrupted.store(true);
        Sleep(3000);
        return TRUE;
    }
    return FALSE; // logging off, shutting down: the default (the process ends)
}

HANDLE handle_of(ConsoleStream stream)
{
    switch (stream) {
    case ConsoleStream::input:
        return GetStdHandle(STD_INPUT_HANDLE);
    case ConsoleStream::output:
        return GetStdHandle(STD_OUTPUT_HANDLE);
    case ConsoleStream::error:
        return GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

bool is_terminal(ConsoleStream stream)
{
    const HANDLE h = handle_of(stream);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return false;
    // Only a console answers GetConsoleMode; a pipe or a file does not.
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void use_utf8_console_output()
{
    SetConsoleOutputCP(CP_UTF8);
}

void write_text(ConsoleStream stream, std::string_view utf8)
{
    if (stream == ConsoleStream::input)
        return;
    std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
    const HANDLE h = handle_of(stream);
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) {
        std::fwrite(utf8.data(), 1, utf8.size(), file);
        std::fflush(file);
        return;
    }
    // Bytes reach a console through its code page, which need not be UTF-8 even after asking
    // for it ("…" then shows as "â€¦"); characters do not. Whatever the C library still holds
    // goes first, so the order stays.
    std::fflush(file);
    const std::wstring wide = win::widen(utf8);
    size_t done = 0;
    while (done < wide.size()) {
        // In pieces the console takes at once, never splitting a surrogate pair.
        size_t n = std::min<size_t>(wide.size() - done, 8192);
        if (n > 1 && done + n < wide.size() && IS_HIGH_SURROGATE(wide[done + n - 1]))
            --n;
        DWORD written = 0;
        if (!WriteConsoleW(h, wide.data() + done, static_cast<DWORD>(n), &written, nullptr)
            || written == 0)
            return;
        done += written;
    }
}

void catch_interrupts()
{
    static std::atomic_bool installed { false };
    if (!installed.exchange(true))
        SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_requested()
{
    return g_interrupted.load();
}

void clear_interrupt_request()
{
    g_interrupted.store(false);
}

LineRead read_input_line(std::string& line)
{
    // Ctrl+C ends the console's read with a failure, and the handler has set the flag by then.
    line.clear();
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (g_interrupted.load())
        return LineRead::interrupted;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return got ? LineRead::line : LineRead::end_of_input;
}

} // namespace jov::platform
