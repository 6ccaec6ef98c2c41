#include "platform/files/file_lock.h"

#include "platform/system/win_util.h"

namespace jov::platform {

namespace {

// The locked range lies far beyond the content, so the file stays readable to anyone who
// wants to see which run holds it.
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;

HANDLE as_handle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    if (_handle != -1) {
        OVERLAPPED at = {};
        at.OffsetHigh = LOCK_OFFSET_HIGH;
        // Marked for removal while still locked (the handle allows it); the name goes with
        // the last handle. Someone opening it in between gets "access denied" and goes on
        // without the lock: a window of a few instructions, accepted.
        DeleteFileW(win::file_path(_path).c_str());
        UnlockFileEx(as_handle(_handle), 0, 1, 0, &at);
        CloseHandle(as_handle(_handle));
    }
    _handle = -1;
}

FileLockResult FileLock::acquire(const std::string& path_utf8, const std::string& content)
{
    release();
    _error.clear();
    // No security attributes: the handle is not inheritable, so a program started while the
    // lock is held does not keep it alive. The system drops the lock with the last handle.
    HANDLE h = CreateFileW(win::file_path(path_utf8).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        _error = win::error_text(err);
        return err == ERROR_SHARING_VIOLATION ? FileLockResult::held : FileLockResult::failed;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        _error = win::error_text(err);
        return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? FileLockResult::held
                                                                      : FileLockResult::failed;
    }
    _handle = reinterpret_cast<std::intptr_t>(h);
    _path = path_utf8;
    // The content is only for people; failing to write it does not undo the lock.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    return FileLockResult::acquired;
}

} // namespace jov::platform
