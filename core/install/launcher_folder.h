// The one owner of what this program writes beside the RSI Launcher's archive: every name
// under `resources/` (the archive, temp files, the backups folder, the kept original, the
// record, the run lock, the updater and its digest) and the state of that folder as the record
// and the files say it is.
//
// The record is a journal: it is written, flushed and renamed before the archive changes, with
// the change marked as pending, and completed afterwards. A run that finds a pending change
// settles it from the archive, which is either the old file or the new one (the archive is only
// ever replaced by one rename). Nothing here is guessed from what an earlier run may have done.
#pragma once

#include "core/json_values.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace jov {

// What the launcher's archive is, as far as this program can account for it.
enum class FolderState {
    original, // the launcher's own archive, nothing of ours
    installed, // the recorded build, intact
    // A build was installed and the launcher has since replaced it with an archive that is
    // neither the build nor the kept original: it updated itself.
    launcher_updated,
    unknown, // an archive we cannot account for, or a record we cannot read
};

// "original", "installed", "launcher_updated", "unknown": the names `jov-cli status` prints.
QString folder_state_name(FolderState state);

// The build that the record names.
struct RecordedBuild {
    QString project_id;
    QString project_name;
    QString mod_version;
    QString build_id;
    QString sha256;
    qint64 size = -1;
    QDateTime installed_at; // UTC; invalid when the record has none
};

// Keys of the record. Keys this program does not know are kept when it rewrites the record.
namespace record_key {
inline constexpr char PROJECT_ID[] = "project_id";
inline constexpr char PROJECT_NAME[] = "project_name";
inline constexpr char MOD_VERSION[] = "mod_version";
inline constexpr char BUILD_ID[] = "build_id";
inline constexpr char DOWNLOAD_URL[] = "download_url";
inline constexpr char SHA256[] = "sha256";
inline constexpr char SIZE[] = "size";
inline constexpr char ARCHIVE_MTIME[] = "archive_mtime";
inline constexpr char INSTALLED_AT[] = "installed_at";
inline constexpr char INSTALLER_VERSION[] = "installer_version";
inline constexpr char ORIGINAL_NAME[] = "original_name";
inline constexpr char ORIGINAL_SHA256[] = "original_sha256";
inline constexpr char ORIGINAL_SIZE[] = "original_size";
inline constexpr char RESTORED_AT[] = "restored_at";
// Every build digest installed into this folder, oldest first (at most MAX_INSTALLED_SHA256S):
// an archive with one of them is never taken for the launcher's own.
inline constexpr char INSTALLED_SHA256S[] = "installed_sha256s";
// True when "original_sha256" was taken from the kept file after the record that had it was
// lost, not when the file was kept.
inline constexpr char ORIGINAL_SHA256_TAKEN_LATER[] = "original_sha256_taken_later";
// An unfinished change of the archive: {"operation", "target_size", "target_mtime",
// "target_sha256", "previous"}; "previous" is the record before the change (null: none). For
// the operation KEEP_ORIGINAL the target is the new original.app.asar, not the archive.
inline constexpr char PENDING[] = "pending";
inline constexpr char KEEP_ORIGINAL[] = "keep_original";
} // namespace record_key

inline constexpr int MAX_INSTALLED_SHA256S = 64;

// Temp files of this program in the launcher's folder, one name pattern for all of them:
// "<final name>.jov.tmp.<pid>.<yyyyMMdd_HHmmss_zzz>", so the next run can tell whose they are.
enum class TempKind { download, updater, restore, original, record, backup, sidecar };

// The process id in the name of one of our temp files (also those of earlier releases), or
// nothing for any other name.
std::optional<quint32> temp_file_pid(const QString& name);

// The largest record read: this program writes a few hundred bytes.
inline constexpr qint64 MAX_RECORD_BYTES = qint64(1) << 20;

// Why `record` is not a record this program can trust (a known field of a wrong type, a digest
// that is no SHA-256, a garbled pending change); nothing when every field is of its type.
std::optional<QString> record_type_problem(const Json& record, bool inside_pending);

// A file's modification time as the record keeps it (UTC, milliseconds).
QString record_time(const QDateTime& t);

class LauncherFolder {
public:
    // `asar_path` is the launcher's `resources/app.asar`.
    explicit LauncherFolder(const QString& asar_path);

    QString asar_path() const { return _asar; }
    QString resources() const { return _resources; }
    QString backups() const;
    QString original_path() const;
    QString record_path() const;
    QString lock_path() const;
    QString updater_path() const;
    QString sidecar_path() const;
    // The rolling backup made by a run started at `stamp`.
    QString backup_path(const QString& stamp) const;
    static bool is_backup_name(const QString& file_name);
    // A new temp name for `kind` (and, for a backup, the backup it becomes), with the time stamp
    // of `stamp` ("yyyyMMdd_HHmmss") when given: the files of one run share their run's stamp.
    QString temp_path(
        TempKind kind, const QString& backup = QString(), const QString& stamp = QString()) const;

    // Removes the temp files that runs whose process has ended left in `resources/` and the
    // backups folder; returns the names removed (and, in `failed`, those that stayed).
    QStringList remove_stale_temps(QStringList* failed = nullptr) const;

    // The record as written. `unreadable` is set when a file is there but is not a JSON object
    // (or cannot be read): it is never renamed or removed here.
    // The record as read whole: every field this program knows of its type, or unreadable.
    struct RecordFile {
        std::optional<Json> json;
        bool present = false;
        bool unreadable = false;
        QString problem; // why it is unreadable
    };
    RecordFile read_record() const;
    // Writes the record whole: a temp file, flushed to the disk, one rename, the folder flushed.
    bool write_record(const Json& record, QString* error = nullptr) const;
    // The updater's digest file, written whole the same way (a temp file of ours, one rename).
    bool write_sidecar(const QByteArray& text, QString* error = nullptr) const;

    // What the folder holds, computed from the record and the files; writes nothing. A pending
    // change is judged as the next settle would settle it. `asar_digest` gives the archive's
    // SHA-256 when size and time cannot decide (nothing: it is read here).
    struct Status {
        FolderState state = FolderState::unknown;
        std::optional<RecordedBuild> build; // the record's build, whatever the state
        bool original_kept = false; // original.app.asar is there
        QString original_sha256; // as recorded; empty when unknown
        bool pending = false; // the record holds an unfinished change
        bool record_unreadable = false;
        QString reason; // for `unknown`: why
        // The record as it stands once a pending change is settled (none when there is none or
        // it is unreadable).
        std::optional<Json> record;
    };
    Status status(const std::function<QByteArray()>& asar_digest = {}) const;

    // Writes the settled record when a change was left pending; true when nothing was pending
    // or it is settled now.
    bool settle(QString* note = nullptr, QString* error = nullptr) const;

    // Whether the file at `path` is the one described: size and time (which links, renames
    // and time-keeping copies keep), else size and digest.
    static bool file_matches(const QString& path, qint64 size, const QString& mtime,
        const QString& sha256, const std::function<QByteArray()>& digest_of_path = {});

private:
    bool _write_whole(
        const QString& target, TempKind kind, const QByteArray& text, QString* error) const;
    std::optional<Json> _settled(
        const Json& record, const std::function<QByteArray()>& digest, bool* completed) const;

    QString _asar;
    QString _resources;
};

// The line for the path page.
QString folder_state_line(const LauncherFolder::Status& status);

// The record for a change about to be made: `next` with the change marked as pending, so
// that a run that dies before it is completed is settled to `next` or to `previous` from what
// the archive turns out to be.
Json pending_record(const Json& next, const std::optional<Json>& previous, const char* operation,
    qint64 target_size, const QString& target_mtime, const QString& target_sha256);
// The same record, completed.
Json completed_record(Json record);

// The record after the archive was put back to the launcher's own: the build is no longer
// there and the record names none; what is known of the kept original stays.
Json restored_record(const std::optional<Json>& before);

} // namespace jov
