/*
 * Guards a launcher's archive folder with a lock file, so that two runs do not change it at once,
 * and words the messages for a run that cannot get the lock. The file lock is a member of the
 * returned RunLock, so the caller must keep that object for as long as it changes files.
 */
#include "core/install/run_lock.h"

#include "core/install/launcher_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

namespace jov {

QString run_lock_path(const QString& archive_folder)
{
    // LauncherFolder is built from an archive path, so the file name is added just to ask it for
    // the lock's place.
    return LauncherFolder(QDir(archive_folder).filePath(QStringLiteral("app.asar"))).lock_path();
}

QString run_lock_unavailable_message(const QString& archive_folder, const QString& error)
{
    return QStringLiteral("The lock file of this RSI Launcher folder cannot be opened:\n%1\n(%2)"
                          "\n\nNothing was changed. It may have been left by a run as another "
                          "user (administrator or root): remove it, then try again.")
        .arg(QDir::toNativeSeparators(run_lock_path(archive_folder)), error);
}

QString run_lock_held_message(const QString& archive_folder)
{
    return QStringLiteral("Another JOV Installer is already installing into this RSI Launcher "
                          "folder:\n%1\n\nNothing was changed. Wait until the other installation "
                          "has finished (or close it), then try again.")
        .arg(QDir::toNativeSeparators(archive_folder));
}

std::unique_ptr<RunLock> RunLock::acquire(
    const QString& archive_folder, Outcome* outcome, QString* error)
{
    auto set = [outcome](Outcome o) {
        if (outcome)
            *outcome = o;
    };
    // The constructor is private, which rules out std::make_unique. On both failing paths this
    // object is destroyed on return.
    std::unique_ptr<RunLock> lock(new RunLock(archive_folder));
    const QByteArray content = QStringLiteral("pid %1\nstarted %2\n")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                                   .toUtf8();
    switch (
        lock->_lock.acquire(run_lock_path(archive_folder).toStdString(), content.toStdString())) {
    case platform::FileLockResult::acquired:
        set(Outcome::acquired);
        return lock;
    case platform::FileLockResult::held:
        set(Outcome::held_by_other_run);
        return nullptr;
    case platform::FileLockResult::failed:
        // Only this case fills `error`; when another run holds the lock, the caller's string stays
        // as it was.
        if (error)
            *error = QString::fromStdString(lock->_lock.error());
        break;
    }
    set(Outcome::unavailable);
    return nullptr;
}

} // namespace jov
