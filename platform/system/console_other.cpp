#include "platform/system/console.h"

#include <atomic>
#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

namespace jov::platform {

namespace {

// Written from the signal handler: a lock-free atomic is all it may touch.
std::atomic_bool g_interrupted { false };

extern "C" void on_interrupt(int)
{
    g_interrupted.store(true);
}

int fd_of(ConsoleStream stream)
{
    switch (stream) {
    case ConsoleStream::input:
        return STDIN_FILENO;
    case ConsoleStream::output:
        return STDOUT_FILENO;
    case ConsoleStream::error:
        return STDERR_FILENO;
    }
    return -1;
}

} // namespace

bool is_terminal(ConsoleStream stream)
{
    return ::isatty(fd_of(stream)) == 1;
}

int terminal_columns()
{
    winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void use_utf8_console_output() { }

void catch_interrupts()
{
    struct sigaction action { };
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: the program sees the flag at its next poll, not as EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested()
{
    return g_interrupted.load();
}

} // namespace jov::platform
