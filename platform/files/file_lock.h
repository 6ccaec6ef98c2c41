// An exclusive lock on a file that the system drops when its holder ends, however it ends:
// flock on Linux and the like, a LockFileEx byte-range lock on Windows. A lock left behind by a
// process that died therefore never blocks anyone.
#pragma once

#include <cstdint>
#include <string>

namespace jov::platform {

enum class FileLockResult {
    acquired,
    held, // another open of the file holds the lock (another process, or another FileLock)
    failed, // the file could not be created or opened (no rights, missing folder, ...)
};

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file when missing, takes the lock without waiting and, once it is held,
    // replaces the file's content with `content` (for a person who looks at it). A lock
    // already held by this object is released first.
    FileLockResult acquire(const std::string& path_utf8, const std::string& content);
    // Removes the file and lets the lock go. A holder that dies leaves the file behind,
    // unlocked, and the next acquire takes it.
    void release();
    bool held() const { return _handle != -1; }
    // The system's description of the last failure; empty when there was none.
    const std::string& error() const { return _error; }

private:
    std::intptr_t _handle = -1; // a HANDLE on Windows, a descriptor elsewhere; -1 when free
    std::string _error;
    std::string _path;
};

} // namespace jov::platform
