/*
 * Opens a file through POSIX calls and hands pe_file_version a reader that fetches pieces on
 * demand, so the file is not loaded whole. The descriptor has to stay open until the parse
 * returns, because the reader uses it.
 */
#include "platform/version/pe_version.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jov::platform {

std::optional<std::string> get_file_version_pe(const std::string& path_utf8)
{
    // An embedded NUL would cut the path short at c_str() and open a different file.
    if (path_utf8.empty() || path_utf8.find('\0') != std::string::npos)
        return std::nullopt;
    // Not blocking: a named pipe under the launcher's name must not hang the page.
    const int fd = ::open(path_utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    std::optional<std::string> version;
    // The type is checked on the open descriptor, so the file tested is the one read even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        version = pe_file_version(
            static_cast<std::uint64_t>(st.st_size), [fd](std::uint64_t offset, std::size_t size) {
                std::string out(size, '\0');
                std::size_t got = 0;
                while (got < size) {
                    // pread may deliver less than asked, so the loop goes on until the piece is
                    // full, the file ends or a real error occurs.
                    const ssize_t n = ::pread(
                        fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    got += static_cast<std::size_t>(n);
                }
                out.resize(got);
                return out;
            });
    }
    ::close(fd);
    return version;
}

} // namespace jov::platform
