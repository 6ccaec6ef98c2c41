#include "platform/files/file_ops.h"
#include "platform/files/file_ops_native.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jov::platform {

namespace {

std::string describe(int err)
{
    char buf[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(err, buf, sizeof buf);
#else
    if (strerror_r(err, buf, sizeof buf) != 0)
        return "error " + std::to_string(err);
    return buf;
#endif
}

FileStep from_errno(int err)
{
    const bool refused = err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
    return { refused ? FileStepResult::refused : FileStepResult::failed, describe(err) };
}

class Fd {
public:
    explicit Fd(int fd)
        : _fd(fd)
    { }
    ~Fd()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }
    // Closes now and reports the error, which for some file systems is the first sign of a
    // failed write.
    int close_checked()
    {
        const int r = ::close(_fd);
        _fd = -1;
        return r;
    }

private:
    int _fd;
};

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

namespace native {

ReplaceStep replace_once(const std::string& from_utf8, const std::string& to_utf8)
{
    // No program holds a file against a rename here; the test seam stands for one that does.
    if (file_probe(FileProbe::replace, to_utf8))
        return { { FileStepResult::refused, describe(EBUSY) }, true };

    // Windows will not replace a read-only file; the same protection holds here, so a user who
    // write-protected the file gets the same answer on every system.
    struct stat st { };
    if (::stat(to_utf8.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return { { FileStepResult::refused, describe(EACCES) + " (the file is write-protected)" },
            false };

    if (::rename(from_utf8.c_str(), to_utf8.c_str()) != 0)
        return { from_errno(errno), false };
    // When both names are links to one file, rename() succeeds and does nothing: the target
    // already holds the bytes, and the source name must go as a rename would take it.
    struct stat from_st {
    }, to_st {};
    if (::lstat(from_utf8.c_str(), &from_st) == 0 && ::stat(to_utf8.c_str(), &to_st) == 0
        && from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino
        && ::unlink(from_utf8.c_str()) != 0 && errno != ENOENT)
        return { from_errno(errno), false };

    // The new name must survive a power cut too; a failure here changes nothing visible.
    Fd dir(::open(folder_of(to_utf8).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

} // namespace native

FileStep copy_file_keep_times(
    const std::string& from_utf8, const std::string& to_utf8, const std::atomic_bool* stop)
{
    Fd in(::open(from_utf8.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return from_errno(errno);
    struct stat st { };
    if (::fstat(in.get(), &st) != 0)
        return from_errno(errno);

    Fd out(::open(to_utf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return from_errno(errno);

    // The kernel copies without a trip through user space, and shares extents on file systems
    // that can (reflink). Where it cannot (another file system, an old kernel) it says so at
    // once, and the rest goes by read and write.
    // In pieces, so a stop request is seen while a large archive is copied: 8 MiB take well
    // under a tenth of a second even on a spinning disk.
    constexpr off_t PIECE = off_t(8) << 20;
    const auto stopped = [&] {
        file_probe(FileProbe::copy_piece, to_utf8);
        if (!stop || !stop->load())
            return false;
        out.close_checked();
        ::unlink(to_utf8.c_str());
        return true;
    };
    off_t copied = 0;
    // What was copied starts its way to the disk a piece at a time, and the piece before is
    // waited for while the next one is copied: the flush at the end has at most two pieces
    // left, so a stop request never waits for the writeback of a whole archive. Only hints:
    // a file system that cannot do this leaves it all to the flush.
#ifdef __linux__
    off_t pushed = 0;
    off_t settled = 0;
    const auto push = [&] {
        if (copied - pushed < PIECE)
            return;
        ::sync_file_range(out.get(), pushed, copied - pushed, SYNC_FILE_RANGE_WRITE);
        if (pushed > settled)
            ::sync_file_range(out.get(), settled, pushed - settled,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        settled = pushed;
        pushed = copied;
    };
#else
    const auto push = [] {};
#endif
#ifdef __linux__
    while (copied < st.st_size) {
        if (stopped())
            return { FileStepResult::failed, "stopped" };
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr,
            static_cast<std::size_t>(std::min(PIECE, st.st_size - copied)), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        copied += n;
        push();
    }
#endif
    if (copied < st.st_size || st.st_size == 0) {
        std::vector<char> buf(1 << 20);
        for (;;) {
            if (stopped())
                return { FileStepResult::failed, "stopped" };
            const ssize_t n = ::read(in.get(), buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return from_errno(errno);
            }
            if (n == 0)
                break;
            if (!write_all(out.get(), buf.data(), static_cast<std::size_t>(n)))
                return from_errno(errno);
            copied += n;
            push();
        }
    }

    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    if (::futimens(out.get(), times) != 0)
        return from_errno(errno);
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        return from_errno(errno);
    // On the disk before anyone renames it into place or counts on it as a backup.
    while (::fsync(out.get()) != 0) {
        if (errno != EINTR)
            return from_errno(errno);
    }
    if (out.close_checked() != 0)
        return from_errno(errno);
    return {};
}

namespace native {

LinkStep hard_link(const std::string& from_utf8, const std::string& to_utf8)
{
    if (file_probe(FileProbe::hard_link, to_utf8))
        return { LinkOutcome::not_linked, from_errno(EXDEV) };
    if (::link(from_utf8.c_str(), to_utf8.c_str()) != 0) {
        const int err = errno;
        return { err == EEXIST ? LinkOutcome::name_taken : LinkOutcome::not_linked,
            from_errno(err) };
    }
    // The new name must survive a power cut, as the copy it stands for would.
    Fd dir(::open(folder_of(to_utf8).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return { LinkOutcome::linked, {} };
}

void remove_file(const std::string& path_utf8)
{
    ::unlink(path_utf8.c_str());
}

} // namespace native

OutputFile::~OutputFile()
{
    close();
}

FileStep OutputFile::open(const std::string& path_utf8)
{
    close();
    const int fd = ::open(path_utf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return from_errno(errno);
    _handle = fd;
    _written = _pushed = 0;
    return {};
}

FileStep OutputFile::write(const char* data, std::size_t size)
{
    if (_handle < 0)
        return from_errno(EBADF);
    if (!write_all(static_cast<int>(_handle), data, size))
        return from_errno(errno);
    _written += size;
#ifdef __linux__
    // Starts the writeback of what has piled up without waiting for it; the final sync then
    // finds little to do. Only a hint: its failure changes nothing.
    constexpr std::uint64_t push_every = 8u << 20;
    if (_written - _pushed >= push_every) {
        ::sync_file_range(static_cast<int>(_handle), static_cast<off_t>(_pushed),
            static_cast<off_t>(_written - _pushed), SYNC_FILE_RANGE_WRITE);
        _pushed = _written;
    }
#endif
    return {};
}

FileStep OutputFile::sync()
{
    if (_handle < 0)
        return from_errno(EBADF);
    while (::fsync(static_cast<int>(_handle)) != 0) {
        if (errno != EINTR)
            return from_errno(errno);
    }
    return {};
}

void OutputFile::close()
{
    if (_handle >= 0)
        ::close(static_cast<int>(_handle));
    _handle = -1;
}

bool OutputFile::is_open() const
{
    return _handle >= 0;
}

} // namespace jov::platform
