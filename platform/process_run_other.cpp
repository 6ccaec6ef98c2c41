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

std::optional<CapturedRun> run_hidden_capture(const std::string&, const std::vector<std::string>&)
{
    // The only caller asks a Windows tool; there is nothing to run here.
    return std::nullopt;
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
