#include "platform/system/console.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include <cerrno>

#include <poll.h>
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

void write_text(ConsoleStream stream, std::string_view utf8)
{
    if (stream == ConsoleStream::input)
        return;
    std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

void catch_interrupts()
{
    struct sigaction action { };
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: the program sees the flag at its next poll, not as EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction(sig, &action, nullptr);
}

void clear_interrupt_request()
{
    g_interrupted.store(false);
}

LineRead read_input_line(std::string& line)
{
    // Byte by byte from the descriptor, with a short poll between them: a blocked read would
    // be restarted after a signal and never see the request.
    line.clear();
    for (;;) {
        if (g_interrupted.load())
            return LineRead::interrupted;
        pollfd p { STDIN_FILENO, POLLIN, 0 };
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return LineRead::end_of_input;
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return line.empty() ? LineRead::end_of_input : LineRead::line;
        if (c == '\n')
            return LineRead::line;
        line += c;
    }
}

bool interrupt_requested()
{
    return g_interrupted.load();
}

} // namespace jov::platform
