#include "platform/files/file_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jov::platform {

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    if (_handle != -1) {
        // Removed while still locked, so nobody can lock this file between the two steps;
        // whoever opened it meanwhile finds on acquire that the name leads elsewhere now.
        ::unlink(_path.c_str());
        ::close(static_cast<int>(_handle)); // closing the last descriptor drops the flock
    }
    _handle = -1;
}

FileLockResult FileLock::acquire(const std::string& path_utf8, const std::string& content)
{
    release();
    _error.clear();
    // A lock taken on a file that its holder removed meanwhile guards nothing: try again on
    // the file the name now leads to. A few rounds are plenty; each needs a release between.
    for (int round = 0; round < 8; ++round) {
        // Close-on-exec: a program started while the lock is held (the launcher at Finish)
        // must not inherit it and keep it alive after we end.
        const int fd = ::open(path_utf8.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            _error = std::strerror(errno);
            return FileLockResult::failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            _error = std::strerror(err);
            return err == EWOULDBLOCK ? FileLockResult::held : FileLockResult::failed;
        }
        struct stat by_fd { };
        struct stat by_name { };
        if (::fstat(fd, &by_fd) != 0 || ::stat(path_utf8.c_str(), &by_name) != 0
            || by_fd.st_dev != by_name.st_dev || by_fd.st_ino != by_name.st_ino) {
            ::close(fd);
            continue;
        }
        _handle = fd;
        _path = path_utf8;
        // The content is only for people; failing to write it does not undo the lock.
        if (::ftruncate(fd, 0) == 0) {
            const char* p = content.data();
            std::size_t left = content.size();
            while (left > 0) {
                const ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(p - content.data()));
                if (n <= 0)
                    break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        return FileLockResult::acquired;
    }
    _error = "the lock file kept changing";
    return FileLockResult::failed;
}

} // namespace jov::platform
