/*
 * Reads and writes the JSON record in the backups folder and judges from it what the archive is at
 * present. Record fields go through small typed readers, so a value of the wrong type becomes an
 * empty text or -1 and matches no file. Comparisons go from cheap to dear: size first, then
 * modification time, and a digest only when those leave the question open. describe_installation
 * puts these parts together, and installed_line turns its result into text.
 */
#include "core/install/install_record.h"

#include "core/install/sha256_digest.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace jov {

namespace {

// A value of another type reads as empty, which callers treat like a field that was not recorded.
QString text_of(const Json& record, const char* key)
{
    const Json& v = member(record, key);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// The -1 can equal no file's size, so a record without a whole-number size matches no archive.
qint64 number_of(const Json& record, const char* key)
{
    const Json& v = member(record, key);
    return v.is_number_integer() ? v.get<qint64>() : -1;
}

} // namespace

namespace {

// The record, or why there is none: missing, or there but unreadable.
std::optional<Json> parse_record_file(const QString& path, bool* unreadable)
{
    *unreadable = false;
    QFile file(path);
    // A file that exists but cannot be opened counts as missing, not as unreadable, so
    // read_install_record leaves it where it is.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    // The last argument turns exceptions off: bad JSON comes back as a discarded value. Valid JSON
    // that is not an object, such as a list, is refused by the next check.
    Json record = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!record.is_discarded() && record.is_object())
        return record;
    *unreadable = true;
    return std::nullopt;
}

// The record without setting anything aside: an unreadable record is only absent.
std::optional<Json> peek_install_record(const QString& backups_folder)
{
    bool unreadable = false;
    return parse_record_file(backups_folder + QLatin1Char('/') + RECORD_FILE_NAME, &unreadable);
}

} // namespace

std::optional<Json> read_install_record(const QString& backups_folder, QString* set_aside)
{
    const QString path = backups_folder + QLatin1Char('/') + RECORD_FILE_NAME;
    bool unreadable = false;
    std::optional<Json> record = parse_record_file(path, &unreadable);
    if (record || !unreadable)
        return record;
    // Kept for whoever wants to look at it; a new record starts afresh.
    const QString aside = path + QStringLiteral(".unreadable.")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // The new name is reported only when the rename worked. QFile::rename does not overwrite, so
    // if that name is already taken the record stays in place, and the result is still "no
    // record".
    if (QFile::rename(path, aside) && set_aside)
        *set_aside = QFileInfo(aside).fileName();
    return std::nullopt;
}

bool write_install_record(const QString& backups_folder, const Json& record)
{
    // QSaveFile writes a temp file, flushes it to the disk and renames it into place.
    QSaveFile file(backups_folder + QLatin1Char('/') + RECORD_FILE_NAME);
    const std::string text = record.dump(2) + '\n';
    // The steps stop at the first failure. Without a successful commit the previous record stays
    // as it was.
    return file.open(QIODevice::WriteOnly)
        && file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
}

// Times are compared as text, so both sides of a comparison must come from this function; another
// format or time zone would make equal times differ.
QString record_time(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

bool same_size_and_time(const QString& path, qint64 size, const QString& mtime)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() == size && !mtime.isEmpty()
        && record_time(info.lastModified()) == mtime;
}

// A wrong size ends the check at once. With the right size, an equal time is enough and the
// content is not read; a differing time, as after a plain copy, leads to the digest.
bool file_matches(const QString& path, qint64 size, const QString& mtime, const QString& sha256,
    const std::function<QByteArray()>& digest_of_path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != size)
        return false;
    if (!mtime.isEmpty() && record_time(info.lastModified()) == mtime)
        return true;
    if (sha256.isEmpty())
        return false;
    // Compared byte for byte as text, so upper and lower case hex digits count as different.
    return (digest_of_path ? digest_of_path() : file_sha256(path)) == sha256.toLatin1();
}

// Uses the peek variant, so asking does not rename an unreadable record. Without a record the
// answer is true.
bool original_needs_digest(const QString& asar_path, const QString& backups_folder)
{
    const std::optional<Json> record = peek_install_record(backups_folder);
    // A restored record no longer describes the archive in place, so its size and time are not
    // consulted.
    if (record && !member(*record, record_key::RESTORED_AT).is_string()
        && same_size_and_time(asar_path, number_of(*record, record_key::SIZE),
            text_of(*record, record_key::ARCHIVE_MTIME)))
        return false;
    const QFileInfo kept(backups_folder + QLatin1Char('/') + ORIGINAL_FILE_NAME);
    return !(record && kept.isFile() && !text_of(*record, record_key::ORIGINAL_SHA256).isEmpty()
        && same_size_and_time(asar_path, kept.size(), record_time(kept.lastModified())));
}

// The order decides the state: the recorded build first, then the kept original, and "replaced"
// only when neither matches. Reading the record here may set an unreadable one aside.
InstalledInfo describe_installation(const QString& asar_path)
{
    InstalledInfo info;
    const QString backups = QFileInfo(asar_path).absolutePath() + QStringLiteral("/jov_backups");
    const std::optional<Json> record = read_install_record(backups);
    const QString original = backups + QLatin1Char('/') + ORIGINAL_FILE_NAME;
    const QFileInfo original_info(original);
    info.original_kept = original_info.isFile();

    if (record) {
        info.project_name = text_of(*record, record_key::PROJECT_NAME);
        info.mod_version = text_of(*record, record_key::MOD_VERSION);
        info.build_id = text_of(*record, record_key::BUILD_ID);
        info.date = QDateTime::fromString(text_of(*record, record_key::INSTALLED_AT), Qt::ISODate)
                        .toLocalTime()
                        .date();
    }
    const bool restored = record && member(*record, record_key::RESTORED_AT).is_string();
    if (record && !restored
        && file_matches(asar_path, number_of(*record, record_key::SIZE),
            text_of(*record, record_key::ARCHIVE_MTIME), text_of(*record, record_key::SHA256))) {
        info.state = InstalledState::installed;
        return info;
    }
    // Without a record there is no digest to fall back on, so size and time alone must match the
    // kept file.
    if (info.original_kept
        && file_matches(asar_path, original_info.size(), record_time(original_info.lastModified()),
            record ? text_of(*record, record_key::ORIGINAL_SHA256) : QString())) {
        info.state = InstalledState::original;
        return info;
    }
    if (record && !restored && !info.build_id.isEmpty())
        info.state = InstalledState::launcher_replaced;
    return info;
}

QString installed_line(const InstalledInfo& info)
{
    switch (info.state) {
    case InstalledState::installed:
        // The arguments go in with one arg call, so a "%2" inside a project name is not taken for
        // a placeholder.
        return QStringLiteral("Installed: %1 %2 (%3)")
            .arg(info.project_name, info.mod_version, info.date.toString(Qt::ISODate));
    case InstalledState::original:
        return QStringLiteral("Original RSI Launcher files");
    case InstalledState::launcher_replaced:
        return QStringLiteral(
            "The RSI Launcher replaced the mod build (it updated itself); install it again?");
    case InstalledState::unknown:
        break;
    }
    return {};
}

} // namespace jov
