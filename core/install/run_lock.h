// One run per launcher: a lock file in the launcher's archive folder, held for as long as a
// run may change files there. A second run into the same launcher is told so and touches
// nothing; the lock of a run that died goes with its process.
#pragma once

#include "platform/files/file_lock.h"

#include <QString>

#include <memory>

namespace jov {

class RunLock {
public:
    enum class Outcome {
        acquired,
        held_by_other_run,
        // The lock file could not be made or opened: in a folder this user cannot write, the
        // elevated restart takes care of it; otherwise (a lock file left by another user) the
        // run is refused with `error`.
        unavailable,
    };

    // Takes the lock of the launcher whose archive folder (`resources`) is `archive_folder`.
    // Nothing unless it was acquired; `outcome` says why.
    static std::unique_ptr<RunLock> acquire(
        const QString& archive_folder, Outcome* outcome = nullptr, QString* error = nullptr);

    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // The archive folder this lock guards.
    QString folder() const { return _folder; }

private:
    explicit RunLock(const QString& folder)
        : _folder(folder)
    { }
    QString _folder;
    platform::FileLock _lock;
};

// The lock file of an archive folder.
QString run_lock_path(const QString& archive_folder);
// What a run that could not take the lock of a writable folder tells the user.
QString run_lock_unavailable_message(const QString& archive_folder, const QString& error);
// What a second run into a locked launcher tells the user (the wizard and the command line).
QString run_lock_held_message(const QString& archive_folder);

} // namespace jov
