#include "platform/processes/process_run.h"

#include "platform/processes/process_start.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace jov::platform {

std::string system_program_path(const std::string&)
{
    return {};
}

namespace {
void report_errno(int fd)
{
    const int code = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd, &code, sizeof code);
}
} // namespace

std::optional<CapturedRun> run_hidden_capture(const std::string& program,
    const std::vector<std::string>& args, std::chrono::milliseconds time_limit)
{
    if (program.empty())
        return std::nullopt;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Output pipe, and a close-on-exec pipe on which a failed exec reports itself.
    int out[2];
    int status_pipe[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on. dup2 clears close-on-exec on the copies.
        if ((null_in >= 0 && ::dup2(null_in, 0) < 0) || ::dup2(out[1], 1) < 0
            || ::dup2(out[1], 2) < 0) {
            report_errno(status_pipe[1]);
            ::_exit(127);
        }
        ::execv(program.c_str(), argv.data());
        report_errno(status_pipe[1]);
        ::_exit(127);
    }
    if (null_in >= 0)
        ::close(null_in);
    ::close(out[1]);
    ::close(status_pipe[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(status_pipe[0]);
        return std::nullopt;
    }

    CapturedRun run;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd ready { out[0], POLLIN, 0 };
        const int polled
            = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0)
            continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            run.output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    if (timed_out) {
        ::kill(child, SIGKILL);
        ::close(status_pipe[0]);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
        return std::nullopt;
    }
    int code = 0;
    ssize_t n = 0;
    do {
        n = ::read(status_pipe[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (n == static_cast<ssize_t>(sizeof code))
        return std::nullopt; // never started
    run.exit_code = WIFEXITED(status) ? static_cast<unsigned long>(WEXITSTATUS(status))
                                      : 128UL + static_cast<unsigned long>(WTERMSIG(status));
    return run;
}

StartResult start_program(const std::string& program, const std::string& working_folder)
{
    return start_detached({ program }, {}, working_folder);
}

} // namespace jov::platform
