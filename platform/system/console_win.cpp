#include "platform/system/console.h"

#include <windows.h>

#include <atomic>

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
    return FALSE; // closing the window, logging off: the default (the process ends)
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

} // namespace jov::platform
