/*
 * Puts the kept original app.asar back over a mod build, or tells why that cannot be done. One
 * state check answers both the question whether a restore is possible and the run itself, so both
 * judge a folder state alike. A run settles what an earlier one left, reads the state, verifies
 * the kept file, writes a pending record, copies to a temp file and renames that onto the archive.
 * The final record and the removal of the updater follow only after the rename. The two smaller
 * workers each wrap one blocking call and emit finished when it returns.
 */
#include "core/install/restore.h"

#include "core/install/install_worker.h"
#include "core/install/launcher_folder.h"
#include "core/install/sha256_digest.h"
#include "core/install/update_suppress.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "platform/files/file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace jov {

namespace {

const QString MSG_NO_ORIGINAL = QStringLiteral(
    "No original app.asar is kept for this launcher; it is kept when a build is installed for "
    "the first time. Nothing was changed.");
const QString MSG_NOTHING = QStringLiteral(
    "This RSI Launcher has its own app.asar already; there is nothing to restore.");
const QString MSG_LAUNCHER_UPDATED = QStringLiteral(
    "The RSI Launcher has updated itself since the mod build was installed: its app.asar is "
    "its own new one, and the kept original is older. There is nothing to restore.");
const QString MSG_UNKNOWN
    = QStringLiteral("The state of this launcher's app.asar cannot be accounted for (%1). "
                     "Nothing was changed.");
const QString MSG_DAMAGED
    = QStringLiteral("The kept original app.asar is damaged (its checksum does not match the "
                     "one recorded when it was kept). Nothing was changed.");
const QString MSG_REFUSED = QStringLiteral(
    "Could not restore the original app.asar.\nIt looks like the file is locked or you do not "
    "have permission.\nPlease close 'RSI Launcher.exe' completely and try again.");
const QString MSG_FAILED
    = QStringLiteral("Restoring the original app.asar failed. Nothing was changed.");
const QString MSG_DONE = QStringLiteral("The original RSI Launcher files were restored.");

std::string native(const QString& path)
{
    // QString::toStdString gives UTF-8, so paths outside ASCII reach the platform file functions
    // in that encoding.
    return QDir::toNativeSeparators(path).toStdString();
}

// The reason a restore has nothing to do or may not go on; the outcome says which.
QString refusal(const LauncherFolder::Status& s, RestoreOutcome* outcome)
{
    // Only `installed` gets past this switch. The outcome is written together with a non-empty
    // text; when the result is empty it keeps the caller's value, so callers must test the text
    // and not the outcome.
    switch (s.state) {
    case FolderState::original:
        *outcome = RestoreOutcome::nothing_to_restore;
        return MSG_NOTHING;
    case FolderState::launcher_updated:
        *outcome = RestoreOutcome::nothing_to_restore;
        return MSG_LAUNCHER_UPDATED;
    case FolderState::unknown:
        *outcome = RestoreOutcome::refused;
        return MSG_UNKNOWN.arg(s.reason);
    case FolderState::installed:
        break;
    }
    // Reached only with a mod build in place. Without a kept original there is nothing to copy
    // back, which counts as a refusal and not as nothing to restore.
    if (!s.original_kept) {
        *outcome = RestoreOutcome::refused;
        return MSG_NO_ORIGINAL;
    }
    return {};
}

} // namespace

QString restore_unavailable_reason(const QString& asar_path)
{
    return restore_unavailable_reason(LauncherFolder(asar_path).status());
}

QString restore_unavailable_reason(const LauncherFolder::Status& status)
{
    // Needed only as a target for the call; the outcome is dropped because this caller wants the
    // text alone.
    RestoreOutcome outcome = RestoreOutcome::restored;
    return refusal(status, &outcome);
}

FolderStatusReader::FolderStatusReader(const QString& asar_path)
    : _asar_path(asar_path)
{ }

void FolderStatusReader::run()
{
    // Stored before the signal goes out, so a slot reacting to finished finds the complete status.
    _status = LauncherFolder(_asar_path).status();
    Q_EMIT finished();
}

BackupRestoreWorker::BackupRestoreWorker(const QString& asar_path,
    const std::optional<QString>& backup, const std::optional<nlohmann::json>& record_before)
    : _asar_path(asar_path)
    , _backup(backup)
    , _record_before(record_before)
{ }

void BackupRestoreWorker::run()
{
    Q_EMIT finished(restore_archive_from_backup(_asar_path, _backup, _record_before));
}

RestoreWorker::RestoreWorker(const QString& asar_path)
    : _asar_path(asar_path)
{ }

void RestoreWorker::_end(RestoreOutcome outcome, const QString& message)
{
    // Set before the signal, so a receiver can read outcome() as soon as finished arrives. The
    // bool is true for `restored` alone: nothing_to_restore arrives as false, and telling it from
    // a failure takes the outcome.
    _outcome = outcome;
    Q_EMIT finished(outcome == RestoreOutcome::restored, message);
}

void RestoreWorker::run()
{
    // Checked before temp files are removed or a record is written, and once more after the copy,
    // since the launcher can be started in between.
    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        _end(RestoreOutcome::launcher_running, LAUNCHER_STILL_RUNNING_MESSAGE);
        return;
    }
    const LauncherFolder folder(_asar_path);
    QString note;
    QString error;
    for (const QString& name : folder.remove_stale_temps())
        Q_EMIT log(QStringLiteral("Removed a temp file left by an earlier run: ") + name);
    // Has to come before the status is read: the decision below must rest on the folder as it
    // stands once an earlier run's leftovers are dealt with.
    if (!folder.settle(&note, &error)) {
        Q_EMIT log(QStringLiteral("Cause: ") + error);
        _end(RestoreOutcome::failed, MSG_FAILED);
        return;
    }
    if (!note.isEmpty())
        Q_EMIT log(note);

    const LauncherFolder::Status status = folder.status();
    RestoreOutcome refused = RestoreOutcome::refused;
    const QString reason = refusal(status, &refused);
    if (!reason.isEmpty()) {
        _end(refused, reason);
        return;
    }

    Q_EMIT log(QStringLiteral("Target: ") + QDir::toNativeSeparators(QDir::cleanPath(_asar_path)));
    Q_EMIT log(QStringLiteral("Restoring original: original.app.asar"));

    // Checked before anything is touched: a damaged or empty original is never put back.
    const QString original = folder.original_path();
    const QFileInfo kept(original);
    const QByteArray digest = file_sha256(original);
    // The size needs its own test: an empty file still has a valid SHA-256 digest, which would
    // pass when the record holds none. An empty digest means the file could not be read. The
    // comparison is case-sensitive and file_sha256 gives lower-case hex, so the record must hold
    // lower case as well.
    if (kept.size() == 0 || digest.isEmpty()
        || (!status.original_sha256.isEmpty() && digest != status.original_sha256.toLatin1())) {
        Q_EMIT log(QStringLiteral("Cause: original.app.asar has %1 bytes and SHA-256 %2; the "
                                  "record gives %3")
                       .arg(kept.size())
                       .arg(QString::fromLatin1(digest),
                           status.original_sha256.isEmpty() ? QStringLiteral("none")
                                                            : status.original_sha256));
        _end(RestoreOutcome::refused, MSG_DAMAGED);
        return;
    }
    if (status.original_sha256.isEmpty())
        Q_EMIT log(QStringLiteral("WARN: the record keeps no checksum of original.app.asar; it "
                                  "cannot be checked."));

    // The journal first, then a copy (never a link: the launcher may later write app.asar in
    // place, and that must not reach the kept original) and one rename.
    const Json next = restored_record(status.record);
    // `next` is the record for the finished restore; the pending form is built from it, the old
    // record, and the size, time and digest of the kept file. A failed write ends the run before a
    // temp file exists.
    if (!folder.write_record(pending_record(next, status.record, "restore", kept.size(),
                                 record_time(kept.lastModified()), QString::fromLatin1(digest)),
            &error)) {
        Q_EMIT log(QStringLiteral("Cause: ") + error);
        _end(RestoreOutcome::failed, MSG_FAILED);
        return;
    }
    const QString tmp = folder.temp_path(TempKind::restore);
    // The way back for failures between the pending record and the end of the rename: the temp
    // file is removed, then the folder is settled again, now with the pending record in it. It
    // does not emit finished, so each caller must still call _end.
    const auto undo = [&](const QString& cause) {
        QFile::remove(tmp);
        folder.settle();
        Q_EMIT log(QStringLiteral("Cause: ") + cause);
    };
    // The file times are kept so that the restored archive agrees with the modification time given
    // to the pending record.
    const platform::FileStep copied = platform::copy_file_keep_times(native(original), native(tmp));
    if (!copied.ok()) {
        undo(QStringLiteral("could not copy %1 to %2: %3")
                 .arg(QDir::toNativeSeparators(original), QDir::toNativeSeparators(tmp),
                     QString::fromStdString(copied.error)));
        _end(RestoreOutcome::failed, MSG_FAILED);
        return;
    }
    // Last look before the archive is replaced; up to here there is only the temp file and the
    // pending record to take back.
    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        undo(QStringLiteral("RSI Launcher.exe was started during the restore"));
        _end(RestoreOutcome::launcher_running, LAUNCHER_STILL_RUNNING_MESSAGE);
        return;
    }
    // The turning point of the run: a failure up to here goes through undo, while later problems
    // are logged as warnings and the run still ends as `restored`.
    const platform::FileStep replaced = platform::replace_file(native(tmp), native(_asar_path));
    if (!replaced.ok()) {
        undo(QStringLiteral("could not rename %1 onto %2: %3")
                 .arg(QDir::toNativeSeparators(tmp), QDir::toNativeSeparators(_asar_path),
                     QString::fromStdString(replaced.error)));
        // Only a refused rename gets the text about closing the launcher, since that is a cause
        // the user can remove.
        _end(RestoreOutcome::failed,
            replaced.result == platform::FileStepResult::refused ? MSG_REFUSED : MSG_FAILED);
        return;
    }
    if (!folder.write_record(next, &error))
        Q_EMIT log(
            QStringLiteral("WARN: %1; the next run completes the installation record.").arg(error));

    // The updater belongs to the mod build; the launcher's own files have none.
    for (const QString& path : { folder.updater_path(), folder.sidecar_path() }) {
        // Removed only after the rename, because a restore that fails earlier must leave the mod
        // build its updater. A file that is not there is passed over without a log line.
        const QString name = QFileInfo(path).fileName();
        if (QFileInfo::exists(path)) {
            if (QFile::remove(path))
                Q_EMIT log(QStringLiteral("Removed ") + name);
            else
                Q_EMIT log(QStringLiteral("WARN: could not remove ") + name);
        }
    }
    clear_cig_update_suppress(QStringLiteral("jov-installer"));

    Q_EMIT log(QStringLiteral("Original restored."));
    _end(RestoreOutcome::restored, MSG_DONE);
}

} // namespace jov
