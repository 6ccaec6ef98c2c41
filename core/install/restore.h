// Puts the launcher's own archive, kept as the original, back in place of a mod build.
#pragma once

#include "core/install/launcher_folder.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <optional>

namespace jov {

// How a restore ended; callers decide on this, the message beside it is for the user.
enum class RestoreOutcome {
    restored,
    // The archive is the launcher's own already (never changed, restored, or updated by the
    // launcher itself since): nothing was touched.
    nothing_to_restore,
    launcher_running,
    // No original is kept, it is damaged, or the folder's state cannot be accounted for:
    // nothing was touched.
    refused,
    failed, // a file step failed; the archive is as it was
};

// One restore, run on a thread of its own like an installation: the folder's state, the
// launcher-closed check, the kept original checked against its recorded digest, the record
// journaled, a flushed temp copy of the original beside the archive and one rename, then the
// updater and its sidecar removed and the update-suppress flag cleared. Ends every run with
// one `finished`.
class RestoreWorker : public QObject {
    Q_OBJECT
public:
    explicit RestoreWorker(const QString& asar_path);

    RestoreOutcome outcome() const { return _outcome; }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void log(const QString& line);
    void finished(bool ok, const QString& message);

private:
    void _end(RestoreOutcome outcome, const QString& message);

    QString _asar_path;
    RestoreOutcome _outcome = RestoreOutcome::failed;
};

// A run's backup put back over the archive after the user chose to abort once it was replaced
// (restore_archive_from_backup), on a thread of its own: it copies the whole archive, so the
// window's thread only waits for its one `finished`. A copy and a rename are not stopped
// halfway.
class BackupRestoreWorker : public QObject {
    Q_OBJECT
public:
    BackupRestoreWorker(const QString& asar_path, const std::optional<QString>& backup,
        const std::optional<nlohmann::json>& record_before);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    // True when the backup is back in place, or there was nothing to put back.
    void finished(bool restored);

private:
    QString _asar_path;
    std::optional<QString> _backup;
    std::optional<nlohmann::json> _record_before;
};

// Reads what is in a launcher's folder (LauncherFolder::status) on a thread of its own: it may
// digest the whole archive. One read per object; `finished` says `status()` is ready.
class FolderStatusReader : public QObject {
    Q_OBJECT
public:
    explicit FolderStatusReader(const QString& asar_path);

    // Only after `finished`.
    const LauncherFolder::Status& status() const { return _status; }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void finished();

private:
    QString _asar_path;
    LauncherFolder::Status _status;
};

// What "restore" would do for the folder of `asar_path`, without doing it: empty when it can
// restore, else the reason it has nothing to do or may not (a sentence for a tooltip).
QString restore_unavailable_reason(const QString& asar_path);
// The same for a state already read (reading it may hash app.asar: once is enough).
QString restore_unavailable_reason(const LauncherFolder::Status& status);

} // namespace jov
