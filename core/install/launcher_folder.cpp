#include "core/install/launcher_folder.h"

#include "core/install/asar_check.h"

#include "core/install/sha256_digest.h"
#include "platform/files/file_ops.h"
#include "platform/processes/process_alive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

namespace jov {

namespace {

const QString ASAR_NAME = QStringLiteral("app.asar");
const QString BACKUPS_FOLDER = QStringLiteral("jov_backups");
const QString BACKUP_PREFIX = QStringLiteral("rsi.launcher.backup.");
const QString ORIGINAL_NAME = QStringLiteral("original.app.asar");
const QString RECORD_NAME = QStringLiteral("jov-installed.json");
const QString LOCK_NAME = QStringLiteral("jov-installer.lock");
const QString UPDATER_NAME = QStringLiteral("jov-updater.exe");
const QString SIDECAR_NAME = QStringLiteral("jov-updater.256");

std::string native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

QString text_of(const Json& record, const char* key)
{
    const Json& v = member(record, key);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

qint64 number_of(const Json& record, const char* key)
{
    const Json& v = member(record, key);
    return v.is_number_integer() ? v.get<qint64>() : -1;
}

// A build is in place by the record's word: it names one and no restore came after it.
bool names_build(const Json& record)
{
    return !text_of(record, record_key::BUILD_ID).isEmpty()
        && !member(record, record_key::RESTORED_AT).is_string();
}

RecordedBuild build_of(const Json& record)
{
    RecordedBuild b;
    b.project_id = text_of(record, record_key::PROJECT_ID);
    b.project_name = text_of(record, record_key::PROJECT_NAME);
    b.mod_version = text_of(record, record_key::MOD_VERSION);
    b.build_id = text_of(record, record_key::BUILD_ID);
    b.sha256 = text_of(record, record_key::SHA256);
    b.size = number_of(record, record_key::SIZE);
    b.installed_at = QDateTime::fromString(text_of(record, record_key::INSTALLED_AT), Qt::ISODate);
    return b;
}

// The record without its build: what is left once the build is no longer in place.
Json without_build(Json record)
{
    for (const char* key : { record_key::PROJECT_ID, record_key::PROJECT_NAME,
             record_key::MOD_VERSION, record_key::BUILD_ID, record_key::DOWNLOAD_URL,
             record_key::SHA256, record_key::SIZE, record_key::ARCHIVE_MTIME,
             record_key::INSTALLED_AT, record_key::RESTORED_AT, record_key::PENDING })
        record.erase(key);
    return record;
}

QString run_stamp(const QString& stamp)
{
    // Unique within the process too: two temp files of one kind may exist at once.
    static std::atomic_uint counter { 0 };
    return QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.')
        + (stamp.isEmpty()
                ? QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))
                : stamp)
        + QLatin1Char('.') + QString::number(counter.fetch_add(1));
}

} // namespace

QString folder_state_name(FolderState state)
{
    switch (state) {
    case FolderState::original:
        return QStringLiteral("original");
    case FolderState::installed:
        return QStringLiteral("installed");
    case FolderState::launcher_updated:
        return QStringLiteral("launcher_updated");
    case FolderState::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

std::optional<quint32> temp_file_pid(const QString& name)
{
    // Today's pattern, and the names of earlier releases (a restore's and a kept original's
    // temp, a backup's temp without a time stamp).
    static const QRegularExpression temp_name(
        QStringLiteral("^(?:app\\.asar|jov-updater\\.exe|jov-updater\\.256|original\\.app\\.asar"
                       "|jov-installed\\.json"
                       "|rsi\\.launcher\\.backup\\.[0-9_]+)\\.jov\\.(?:tmp|restore)\\.(\\d{1,10})"
                       "(?:\\.\\d{8}_\\d{6}(?:\\.\\d{1,10})?)?$"));
    const QRegularExpressionMatch m = temp_name.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    const qulonglong pid = m.captured(1).toULongLong();
    if (pid == 0 || pid > 0xffffffffULL)
        return std::nullopt;
    return quint32(pid);
}

QString record_time(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

LauncherFolder::LauncherFolder(const QString& asar_path)
    : _asar(QDir::cleanPath(QDir::fromNativeSeparators(asar_path)))
    , _resources(QFileInfo(_asar).absolutePath())
{ }

QString LauncherFolder::backups() const
{
    return _resources + QLatin1Char('/') + BACKUPS_FOLDER;
}

QString LauncherFolder::original_path() const
{
    return backups() + QLatin1Char('/') + ORIGINAL_NAME;
}

QString LauncherFolder::record_path() const
{
    return backups() + QLatin1Char('/') + RECORD_NAME;
}

QString LauncherFolder::lock_path() const
{
    return _resources + QLatin1Char('/') + LOCK_NAME;
}

QString LauncherFolder::updater_path() const
{
    return _resources + QLatin1Char('/') + UPDATER_NAME;
}

QString LauncherFolder::sidecar_path() const
{
    return _resources + QLatin1Char('/') + SIDECAR_NAME;
}

QString LauncherFolder::backup_path(const QString& stamp) const
{
    return backups() + QLatin1Char('/') + BACKUP_PREFIX + stamp;
}

bool LauncherFolder::is_backup_name(const QString& file_name)
{
    return file_name.startsWith(BACKUP_PREFIX, Qt::CaseSensitive) && !temp_file_pid(file_name);
}

QString LauncherFolder::temp_path(TempKind kind, const QString& backup, const QString& stamp) const
{
    QString target;
    switch (kind) {
    case TempKind::download:
    case TempKind::restore:
        target = _asar;
        break;
    case TempKind::updater:
        target = updater_path();
        break;
    case TempKind::original:
        target = original_path();
        break;
    case TempKind::record:
        target = record_path();
        break;
    case TempKind::sidecar:
        target = sidecar_path();
        break;
    case TempKind::backup:
        target = backup;
        break;
    }
    return target + QStringLiteral(".jov.tmp.") + run_stamp(stamp);
}

QStringList LauncherFolder::remove_stale_temps(QStringList* failed) const
{
    // A run that was killed leaves its temp files behind; they carry its process id, so those
    // of a process that no longer runs can go. A live run's files stay.
    // Earlier releases wrote the updater's digest file through a temp name without a process
    // id ("jov-updater.256.XXXXXX"); only the run that holds the run lock calls this, so no
    // other run can be writing one.
    static const QRegularExpression old_sidecar_temp(
        QStringLiteral("^jov-updater\\.256\\.[A-Za-z0-9]{6}$"));
    QStringList removed;
    for (const QString& folder : { _resources, backups() }) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            const std::optional<quint32> pid = temp_file_pid(it.fileName());
            const bool old_sidecar
                = folder == _resources && old_sidecar_temp.match(it.fileName()).hasMatch();
            if (!old_sidecar && (!pid || platform::is_process_alive(*pid)))
                continue;
            if (QFile::remove(it.filePath()))
                removed << it.fileName();
            else if (failed)
                *failed << it.fileName();
        }
    }
    return removed;
}

std::optional<QString> record_type_problem(const Json& record, bool inside_pending)
{
    if (!record.is_object())
        return QStringLiteral("it is not an object");
    const auto wrong = [](const char* key) {
        return QStringLiteral("\"%1\" is not of its type").arg(QLatin1String(key));
    };
    for (const char* key : { record_key::PROJECT_ID, record_key::PROJECT_NAME,
             record_key::MOD_VERSION, record_key::BUILD_ID, record_key::DOWNLOAD_URL,
             record_key::ARCHIVE_MTIME, record_key::INSTALLED_AT, record_key::INSTALLER_VERSION,
             record_key::ORIGINAL_NAME, record_key::RESTORED_AT }) {
        if (record.contains(key) && !record[key].is_string())
            return wrong(key);
    }
    // A digest that is no SHA-256 would check nothing.
    for (const char* key : { record_key::SHA256, record_key::ORIGINAL_SHA256 }) {
        if (record.contains(key)
            && (!record[key].is_string()
                || normalized_sha256(QString::fromStdString(record[key].get<std::string>()))
                       .isEmpty()))
            return wrong(key);
    }
    for (const char* key : { record_key::SIZE, record_key::ORIGINAL_SIZE }) {
        if (record.contains(key) && !record[key].is_number_unsigned())
            return wrong(key);
    }
    if (record.contains("kept_backups")) {
        const Json& list = record["kept_backups"];
        if (!list.is_array()
            || !std::all_of(list.begin(), list.end(), [](const Json& v) { return v.is_string(); }))
            return wrong("kept_backups");
    }
    if (record.contains(record_key::INSTALLED_SHA256S)) {
        const Json& list = record[record_key::INSTALLED_SHA256S];
        if (!list.is_array() || list.size() > std::size_t(MAX_INSTALLED_SHA256S)
            || !std::all_of(list.begin(), list.end(), [](const Json& v) {
                   return v.is_string()
                       && !normalized_sha256(QString::fromStdString(v.get<std::string>()))
                               .isEmpty();
               }))
            return wrong(record_key::INSTALLED_SHA256S);
    }
    if (record.contains(record_key::ORIGINAL_SHA256_TAKEN_LATER)
        && !record[record_key::ORIGINAL_SHA256_TAKEN_LATER].is_boolean())
        return wrong(record_key::ORIGINAL_SHA256_TAKEN_LATER);
    if (!record.contains(record_key::PENDING))
        return std::nullopt;
    const Json& pending = record[record_key::PENDING];
    if (inside_pending || !pending.is_object() || !member(pending, "operation").is_string()
        || !member(pending, "target_size").is_number_unsigned()
        || !member(pending, "target_mtime").is_string()
        || !member(pending, "target_sha256").is_string())
        return wrong(record_key::PENDING);
    const QString target = QString::fromStdString(pending["target_sha256"].get<std::string>());
    if (!target.isEmpty() && normalized_sha256(target).isEmpty())
        return wrong(record_key::PENDING);
    const Json& previous = member(pending, "previous");
    if (previous.is_null())
        return std::nullopt;
    if (const std::optional<QString> inner = record_type_problem(previous, true))
        return QStringLiteral("the pending change's earlier record: ") + *inner;
    return std::nullopt;
}

LauncherFolder::RecordFile LauncherFolder::read_record() const
{
    RecordFile out;
    QFile file(record_path());
    if (!file.exists())
        return out;
    out.present = true;
    const auto unreadable = [&out](const QString& why) {
        out.unreadable = true;
        out.problem = why;
        return out;
    };
    // What this program writes is a few hundred bytes; a huge file is read by nobody.
    if (file.size() > MAX_RECORD_BYTES)
        return unreadable(QStringLiteral("it has %1 bytes").arg(file.size()));
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    const QByteArray bytes = file.read(MAX_RECORD_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    if (bytes.size() > MAX_RECORD_BYTES)
        return unreadable(QStringLiteral("it has more than %1 bytes").arg(MAX_RECORD_BYTES));
    Json record = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (record.is_discarded())
        return unreadable(QStringLiteral("it is not JSON"));
    // Read whole or not at all: one field of a wrong type makes the record unreadable, never
    // half-read (a half-read record can take the build for the launcher's own archive).
    if (const std::optional<QString> problem = record_type_problem(record, false))
        return unreadable(*problem);
    out.json = std::move(record);
    return out;
}

bool LauncherFolder::write_record(const Json& record, QString* error) const
{
    if (!QDir().mkpath(backups())) {
        if (error)
            *error = QStringLiteral("could not create the folder %1")
                         .arg(QDir::toNativeSeparators(backups()));
        return false;
    }
    return _write_whole(
        record_path(), TempKind::record, QByteArray::fromStdString(record.dump(2) + '\n'), error);
}

bool LauncherFolder::write_sidecar(const QByteArray& text, QString* error) const
{
    return _write_whole(sidecar_path(), TempKind::sidecar, text, error);
}

bool LauncherFolder::_write_whole(
    const QString& target, TempKind kind, const QByteArray& text, QString* error) const
{
    const QString tmp = temp_path(kind);
    platform::OutputFile file;
    platform::FileStep step = file.open(native(tmp));
    if (step.ok())
        step = file.write(text.constData(), std::size_t(text.size()));
    if (step.ok())
        step = file.sync();
    file.close();
    // The rename is made durable before it returns (the folder is flushed too).
    if (step.ok())
        step = platform::replace_file(native(tmp), native(target));
    if (!step.ok()) {
        QFile::remove(tmp);
        if (error)
            *error = QStringLiteral("could not write %1: %2")
                         .arg(QDir::toNativeSeparators(target), QString::fromStdString(step.error));
        return false;
    }
    return true;
}

bool LauncherFolder::file_matches(const QString& path, qint64 size, const QString& mtime,
    const QString& sha256, const std::function<QByteArray()>& digest_of_path)
{
    const QFileInfo info(path);
    if (!info.isFile() || size < 0 || info.size() != size)
        return false;
    if (!mtime.isEmpty() && record_time(info.lastModified()) == mtime)
        return true;
    if (sha256.isEmpty())
        return false;
    const QByteArray digest = digest_of_path ? digest_of_path() : file_sha256(path);
    return !digest.isEmpty() && digest == sha256.toLatin1();
}

std::optional<Json> LauncherFolder::_settled(
    const Json& record, const std::function<QByteArray()>& digest, bool* completed) const
{
    const Json& pending = member(record, record_key::PENDING);
    // Keeping a new original changes original.app.asar, not the archive.
    const bool keeps_original
        = text_of(pending, "operation") == QLatin1String(record_key::KEEP_ORIGINAL);
    const QString target = keeps_original ? original_path() : _asar;
    const bool done = file_matches(target, number_of(pending, "target_size"),
        text_of(pending, "target_mtime"), text_of(pending, "target_sha256"),
        keeps_original ? std::function<QByteArray()>([target] { return file_sha256(target); })
                       : digest);
    if (completed)
        *completed = done;
    if (done)
        return completed_record(record);
    // The file is still the one the change started from.
    const Json& previous = member(pending, "previous");
    if (previous.is_object())
        return previous;
    return keeps_original ? Json::object() : without_build(record);
}

LauncherFolder::Status LauncherFolder::status(const std::function<QByteArray()>& asar_digest) const
{
    // The archive is read at most once, whoever asks.
    std::optional<QByteArray> digest;
    const std::function<QByteArray()> digest_once = [&]() -> QByteArray {
        if (!digest)
            digest = asar_digest ? asar_digest() : file_sha256(_asar);
        return *digest;
    };

    Status s;
    const QFileInfo original(original_path());
    s.original_kept = original.isFile();
    const RecordFile file = read_record();
    if (file.unreadable) {
        s.record_unreadable = true;
        s.reason = QStringLiteral("the installation record cannot be read: %1").arg(file.problem);
        return s;
    }
    std::optional<Json> record = file.json;
    if (record && member(*record, record_key::PENDING).is_object()) {
        s.pending = true;
        record = _settled(*record, digest_once, nullptr);
    }
    s.record = record;
    if (record) {
        if (!text_of(*record, record_key::BUILD_ID).isEmpty())
            s.build = build_of(*record);
        s.original_sha256 = normalized_sha256(text_of(*record, record_key::ORIGINAL_SHA256));
    }
    if (!QFileInfo(_asar).isFile()) {
        s.reason = QStringLiteral("app.asar is missing");
        return s;
    }
    const bool has_build = record && names_build(*record);
    if (has_build
        && file_matches(_asar, s.build->size, text_of(*record, record_key::ARCHIVE_MTIME),
            s.build->sha256, digest_once)) {
        s.state = FolderState::installed;
        return s;
    }
    if (s.original_kept
        && file_matches(_asar, original.size(), record_time(original.lastModified()),
            s.original_sha256, digest_once)) {
        s.state = FolderState::original;
        return s;
    }
    if (has_build) {
        s.state = FolderState::launcher_updated;
        return s;
    }
    if (!record && s.original_kept) {
        s.reason = QStringLiteral("a kept original.app.asar without an installation record");
        return s;
    }
    // No build of ours was put in place since the last restore (or ever): only the launcher
    // writes the archive then, and what it writes is a whole archive. Anything else (a web
    // page, a cut file) is nobody's archive we know.
    if (const ArchiveVerdict verdict = check_asar_file(_asar);
        verdict.check != ArchiveCheck::archive) {
        s.reason = QStringLiteral("app.asar is not a whole archive: %1").arg(verdict.detail);
        return s;
    }
    s.state = FolderState::original;
    return s;
}

bool LauncherFolder::settle(QString* note, QString* error) const
{
    const RecordFile file = read_record();
    if (!file.json || !member(*file.json, record_key::PENDING).is_object())
        return true;
    bool completed = false;
    const std::optional<Json> settled = _settled(*file.json, {}, &completed);
    const bool keeps_original = text_of(member(*file.json, record_key::PENDING), "operation")
        == QLatin1String(record_key::KEEP_ORIGINAL);
    if (note && keeps_original)
        *note = completed ? QStringLiteral("An interrupted keeping of the RSI Launcher's archive "
                                           "as original.app.asar had completed; the installation "
                                           "record now says so.")
                          : QStringLiteral("An interrupted keeping of the RSI Launcher's archive "
                                           "as original.app.asar had not taken place; the "
                                           "installation record was put back.");
    else if (note)
        *note = completed ? QStringLiteral("An interrupted change of app.asar had completed; "
                                           "the installation record now says so.")
                          : QStringLiteral("An interrupted change of app.asar had not taken "
                                           "place; the installation record was put back.");
    return write_record(*settled, error);
}

QString folder_state_line(const LauncherFolder::Status& status)
{
    switch (status.state) {
    case FolderState::installed:
        return QStringLiteral("Installed: %1 %2 (%3)")
            .arg(status.build->project_name, status.build->mod_version,
                status.build->installed_at.toLocalTime().date().toString(Qt::ISODate));
    case FolderState::original:
        if (!status.record && !status.original_kept)
            return QStringLiteral("The RSI Launcher's own app.asar; no mod build installed.");
        return QStringLiteral("Original RSI Launcher files");
    case FolderState::launcher_updated:
        return QStringLiteral("The RSI Launcher has updated itself: %1 %2 is no longer "
                              "installed.")
            .arg(status.build->project_name, status.build->mod_version);
    case FolderState::unknown:
        break;
    }
    return QStringLiteral("This app.asar cannot be accounted for (%1); an installation keeps it "
                          "as a backup.")
        .arg(status.reason);
}

Json pending_record(const Json& next, const std::optional<Json>& previous, const char* operation,
    qint64 target_size, const QString& target_mtime, const QString& target_sha256)
{
    Json record = next;
    Json before = previous ? completed_record(*previous) : Json(nullptr);
    record[record_key::PENDING] = Json { { "operation", operation }, { "target_size", target_size },
        { "target_mtime", target_mtime.toStdString() },
        { "target_sha256", target_sha256.toStdString() }, { "previous", before } };
    return record;
}

Json completed_record(Json record)
{
    if (record.is_object())
        record.erase(record_key::PENDING);
    return record;
}

Json restored_record(const std::optional<Json>& before)
{
    // No build is installed now: the record names none (what was installed stays in the
    // digests of installed builds).
    Json record = before ? without_build(completed_record(*before)) : Json::object();
    record[record_key::RESTORED_AT]
        = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    return record;
}

} // namespace jov
