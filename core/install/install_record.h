// What an installation leaves beside its backups: the record of the installed build
// ("jov-installed.json") and the launcher's own archive kept once ("original.app.asar").
#pragma once

#include "core/catalogue/manifest.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace jov {

inline const QString RECORD_FILE_NAME = QStringLiteral("jov-installed.json");
inline const QString ORIGINAL_FILE_NAME = QStringLiteral("original.app.asar");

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
inline constexpr char RESTORED_AT[] = "restored_at";
} // namespace record_key

// The record in `backups_folder`; none when there is none. A record that does not parse as a
// JSON object is renamed aside ("jov-installed.json.unreadable.{yyyyMMdd_HHmmss}", never
// deleted) and counts as absent; `set_aside` then receives its new name.
std::optional<Json> read_install_record(
    const QString& backups_folder, QString* set_aside = nullptr);

// Writes the record whole: a temp file, flushed to the disk, then one rename.
bool write_install_record(const QString& backups_folder, const Json& record);

// A file's modification time as the record keeps it (UTC, milliseconds).
QString record_time(const QDateTime& t);

// True when the file at `path` holds the content described: same size and modification time
// (the cheap answer, which links, renames and time-keeping copies preserve), or else same size
// and the digest `sha256` (hex; read only then, from `digest_of_path` when one is given).
bool file_matches(const QString& path, qint64 size, const QString& mtime, const QString& sha256,
    const std::function<QByteArray()>& digest_of_path = {});
// The cheap half of file_matches: a file of that size and modification time.
bool same_size_and_time(const QString& path, qint64 size, const QString& mtime);

// Whether keeping the original will need the digest of the archive at `asar_path` as it is
// now. Not when, by size and time, it is the build the record names or the kept original whose
// digest the record has: the cheap checks an installation makes first.
bool original_needs_digest(const QString& asar_path, const QString& backups_folder);

// What the archive of an installation is, for the path page's one line.
enum class InstalledState {
    unknown, // no record and no kept original
    installed, // the build the record names
    original, // the launcher's own archive, as kept
    launcher_replaced, // a build was installed, and the archive is now neither it nor the original
};

struct InstalledInfo {
    InstalledState state = InstalledState::unknown;
    QString project_name;
    QString mod_version;
    QString build_id;
    QDate date; // of the installation, local time
    bool original_kept = false;
};

InstalledInfo describe_installation(const QString& asar_path);

// The line for the path page; empty for `unknown`.
QString installed_line(const InstalledInfo& info);

} // namespace jov
