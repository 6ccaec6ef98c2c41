#include "platform/processes/process_start.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace jov::platform {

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

std::string name_of(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}
} // namespace

StartResult start_detached(const std::vector<std::string>& args,
    const std::vector<std::string>& environment, const std::string& working_folder)
{
    if (args.empty() || args.front().empty())
        return { false, errno_text(ENOENT) };
    // Everything the child needs is built before fork; after it only async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_entries;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : environment)
            replaced = replaced || name_of(extra) == name_of(entry);
        if (!replaced)
            env_entries.push_back(entry);
    }
    env_entries.insert(env_entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (const std::string& e : env_entries)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* folder = working_folder.empty() ? nullptr : working_folder.c_str();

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
        // The middle process leaves at once, so the started program is never our child.
        ::close(fds[0]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            report_errno(fds[1]);
            ::_exit(127);
        }
        if (grandchild > 0)
            ::_exit(0);
        // A session of its own: closing the installer's terminal must not end the launcher.
        ::setsid();
        if (folder && ::chdir(folder) != 0) {
            report_errno(fds[1]);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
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
