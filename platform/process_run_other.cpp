#include "platform/process_run.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace jov::platform {

std::string system_program_path(const std::string&)
{
    return {};
}

namespace {
std::string errno_text(int code)
{
    return std::generic_category().message(code);
}

void report_errno(int fd)
{
    const int code = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd, &code, sizeof code);
}
} // namespace

std::optional<CapturedRun> run_hidden_capture(
    const std::string& program, const std::vector<std::string>& args)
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
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            run.output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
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
    if (program.empty())
        return { false, errno_text(ENOENT) };
    // Everything the child needs is prepared before fork: after it, only async-signal-safe
    // calls are made.
    const char* path = program.c_str();
    const char* folder = working_folder.empty() ? nullptr : working_folder.c_str();
    char* const argv[] = { const_cast<char*>(path), nullptr };

    // The grandchild reports a failed chdir or exec through this pipe; a successful exec closes
    // it, which the parent reads as success.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return { false, errno_text(errno) };

    const pid_t child = ::fork();
    if (child < 0) {
        const int code = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return { false, errno_text(code) };
    }
    if (child == 0) {
        // The middle process leaves at once, so the started program is never our child and
        // leaves nothing to reap.
        ::close(fds[0]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            report_errno(fds[1]);
            ::_exit(127);
        }
        if (grandchild > 0)
            ::_exit(0);
        if (folder && ::chdir(folder) != 0) {
            report_errno(fds[1]);
            ::_exit(127);
        }
        ::execv(path, argv);
        report_errno(fds[1]);
        ::_exit(127);
    }

    ::close(fds[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    int code = 0;
    ssize_t n = 0;
    do {
        n = ::read(fds[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof code))
        return { false, errno_text(code) };
    return { true, {} };
}

} // namespace jov::platform
