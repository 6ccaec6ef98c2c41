#include "core/install/install_worker.h"

#include "core/app_info.h"
#include "core/catalogue/manifest_fetch.h"
#include "core/install/install_record.h"
#include "core/install/sha256_digest.h"
#include "core/install/update_suppress.h"
#include "core/launcher/process_check.h"
#include "core/launcher/rsi_install.h"
#include "core/launcher/wine_launcher.h"
#include "platform/files/file_ops.h"
#include "platform/processes/process_alive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace jov {

namespace {

const QString UPDATER_NAME = QStringLiteral("jov-updater.exe");
const QString SIDECAR_NAME = QStringLiteral("jov-updater.256");
const QString BACKUPS_FOLDER = QStringLiteral("jov_backups");
const QString BACKUP_PREFIX = QStringLiteral("rsi.launcher.backup.");

const QString MSG_NO_TARGET = QStringLiteral("Target app.asar not found.");
const QString MSG_NO_URL = QStringLiteral("No download URL available.");
const QString MSG_STARTED_AGAIN
    = QStringLiteral("RSI Launcher was started again. Please close it and install again.");
const QString MSG_REPLACE_REFUSED = QStringLiteral(
    "Could not replace app.asar.\nIt looks like the file is locked or you do not have "
    "permission.\nPlease close 'RSI Launcher.exe' completely and try again.");
const QString MSG_REPLACE_FAILED = QStringLiteral(
    "An unexpected error occurred while replacing app.asar.\nPlease make sure the file is not "
    "write-protected and try again.");
const QString MSG_UPDATER_DOWNLOAD = QLatin1String(UPDATER_DOWNLOAD_FAILED_PREFIX)
    + QStringLiteral("\nPlease check your internet connection and try again.\nIf this keeps "
                     "happening, please report that the error happened while downloading the "
                     "updater.");
const QString MSG_UPDATER_REFUSED = QStringLiteral(
    "Could not install the updater (jov-updater.exe).\nPlease make sure the folder is writable "
    "and 'RSI Launcher.exe' is closed, then try again.");
const QString MSG_UPDATER_FAILED = QStringLiteral(
    "An unexpected error occurred while installing the updater (jov-updater.exe).\nPlease try "
    "again and, if the problem persists, report that it failed while installing the updater.");
const QString MSG_CANCELED = QStringLiteral("Installation canceled.");
const QString MSG_UPDATER_CANCELED = QLatin1String(UPDATER_STEP_CANCELED_PREFIX)
    + QStringLiteral("\nThe mod build is installed; the updater (jov-updater.exe) is not.");
const QString MSG_GENERIC = QStringLiteral(
    "Installation failed due to an unexpected error.\nPlease try again.\nIf the problem "
    "persists, please copy the installation log and send it to the developer.");
const QString MSG_DAMAGED = QStringLiteral(
    "The downloaded build is damaged (its checksum does not match). Nothing was changed.");
const QString MSG_SUCCESS = QStringLiteral("Installation completed successfully!");

// The cancel condition. Its text is never shown; it only selects the message.
struct Canceled : std::runtime_error {
    Canceled()
        : std::runtime_error("Canceled")
    { }
};

// The received bytes do not have the digest (or the size) the manifest gives.
struct Damaged : std::runtime_error {
    explicit Damaged(const QString& what)
        : std::runtime_error(what.toStdString())
    { }
};

// The launcher's drive cannot hold the download; carries the message for the user.
struct NoSpace : std::runtime_error {
    explicit NoSpace(const QString& message)
        : std::runtime_error(message.toStdString())
    { }
};

// Any other failure of a step; the text is for the developer, the user sees a fixed message.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
    explicit StepFailed(const QString& what)
        : std::runtime_error(what.toStdString())
    { }
};

std::string native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// An address as the log shows it: no user name or password, no query (signed links carry
// their keys there).
QString shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

int integer_part(double v)
{
    return static_cast<int>(std::trunc(v));
}

} // namespace

int archive_download_progress(qint64 downloaded, qint64 total)
{
    if (total > 0)
        return std::clamp(integer_part(double(downloaded) / double(total) * 70.0), 0, 70);
    return std::min(60, integer_part(double(downloaded) / 1048576.0 * 3.0));
}

int updater_download_progress(qint64 downloaded, qint64 total)
{
    if (total > 0) {
        const double f = std::clamp(double(downloaded) / double(total), 0.0, 1.0);
        return std::clamp(90 + integer_part(f * 9.0), 90, 99);
    }
    return std::clamp(90 + std::min(9, integer_part(double(downloaded) / 1048576.0)), 90, 99);
}

QString normalized_sha256(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex.match(text).hasMatch() ? text.toLower() : QString();
}

std::optional<quint32> temp_download_pid(const QString& name)
{
    static const QRegularExpression temp_name(QStringLiteral(
        "^(?:app\\.asar|jov-updater\\.exe)\\.jov\\.tmp\\.(\\d{1,10})\\.\\d{8}_\\d{6}$"));
    const QRegularExpressionMatch m = temp_name.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    const qulonglong pid = m.captured(1).toULongLong();
    if (pid > 0xffffffffULL)
        return std::nullopt;
    return quint32(pid);
}

bool is_allowed_download_address(const QUrl& url)
{
    if (!is_fetchable_url(url))
        return false;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

InstallWorker::InstallWorker(const QString& asar_path, const QString& download_url,
    const QString& build_id, bool auto_update, const QString& updater_url,
    std::chrono::milliseconds timeout)
    : _asar_path(asar_path)
    , _download_url(download_url)
    , _build_id(build_id)
    , _auto_update(auto_update)
    , _updater_url(updater_url)
    , _timeout(timeout)
{ }

bool restore_archive_from_backup(const QString& asar_path, const std::optional<QString>& backup)
{
    if (!backup || asar_path.isEmpty() || !QFileInfo(*backup).isFile())
        return true; // nothing to put back
    // Never write the archive in place: copy beside it, then one rename.
    const QString tmp = asar_path
        + QStringLiteral(".jov.restore.%1.%2")
              .arg(QCoreApplication::applicationPid())
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    if (!platform::copy_file_keep_times(backup->toStdString(), tmp.toStdString()).ok()) {
        QFile::remove(tmp);
        return false;
    }
    if (!platform::replace_file(tmp.toStdString(), asar_path.toStdString()).ok()) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

InstallWorker::~InstallWorker()
{
    _end_asar_digest();
}

void InstallWorker::stop()
{
    _stop.store(true);
    // A download waiting for data wakes up and sees the request before it reads another piece.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_transfer)
                _transfer->wake();
        },
        Qt::QueuedConnection);
}

void InstallWorker::run()
{
    // The manager belongs to the thread that runs the transfers.
    QNetworkAccessManager network;
    _network = &network;
    try {
        _run_steps();
    } catch (const Canceled&) {
        _failure = DownloadFailure { FailureCause::canceled };
        _cleanup_tmp();
        Q_EMIT finished(false, MSG_CANCELED);
    } catch (const Damaged& e) {
        _log_cause(QString::fromStdString(e.what()));
        _cleanup_tmp();
        Q_EMIT finished(false, MSG_DAMAGED);
    } catch (const NoSpace& e) {
        _log_cause(QString::fromStdString(e.what()));
        _cleanup_tmp();
        Q_EMIT finished(false, QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        // The user sees the fixed message; the log says what a developer needs.
        if (_failure.cause == FailureCause::none)
            _failure.cause = FailureCause::other;
        _log_cause(QString::fromStdString(e.what()));
        _cleanup_tmp();
        Q_EMIT finished(false, MSG_GENERIC);
    } catch (...) {
        _failure.cause = FailureCause::other;
        _log_cause(QStringLiteral("unknown error"));
        _cleanup_tmp();
        Q_EMIT finished(false, MSG_GENERIC);
    }
    _end_asar_digest();
    _network = nullptr;
}

void InstallWorker::_run_steps()
{
    // Unknown (no /proc) goes on: the page had the user confirm the launcher is closed.
    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        Q_EMIT finished(false, LAUNCHER_STILL_RUNNING_MESSAGE);
        return;
    }
    if (!QFileInfo(_asar_path).isFile()) {
        Q_EMIT finished(false, MSG_NO_TARGET);
        return;
    }
    if (_download_url.isEmpty()) {
        Q_EMIT finished(false, MSG_NO_URL);
        return;
    }

    Q_EMIT log(QStringLiteral("Target: ") + QDir::toNativeSeparators(QDir::cleanPath(_asar_path)));
    Q_EMIT log(QStringLiteral("Build: ") + _build_id);
    Q_EMIT log(QString());

    // Both addresses are judged before anything is written, so a refused one leaves no trace.
    const bool with_updater = _auto_update && !_updater_url.isEmpty();
    for (const QString& address : { _download_url, with_updater ? _updater_url : QString() }) {
        if (!address.isEmpty() && !is_allowed_download_address(QUrl(address)))
            throw StepFailed(
                QStringLiteral("download address %1 is neither https nor a loopback http address")
                    .arg(shown(QUrl(address))));
    }

    const QString folder = QFileInfo(_asar_path).absolutePath();
    _remove_stale_temps(folder);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString run_suffix
        = QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.') + stamp;
    _tmp_path_asar = folder + QStringLiteral("/app.asar.jov.tmp.") + run_suffix;

    _expected_sha256 = _checked_digest(_details.sha256, QStringLiteral("build"));
    _start_asar_digest(folder + QLatin1Char('/') + BACKUPS_FOLDER);
    Q_EMIT log(QStringLiteral("Starting download…"));
    Q_EMIT progress(1);
    _archive_sha256 = _download_to(_download_url, *_tmp_path_asar);
    Q_EMIT log(QStringLiteral("Download finished."));
    Q_EMIT progress(72);

    _check_point(9);

    const QString backups = folder + QLatin1Char('/') + BACKUPS_FOLDER;
    if (!QDir().mkpath(backups) || !QFileInfo(backups).isDir())
        throw StepFailed(QStringLiteral("could not create the folder ") + shown(backups));

    const QString backup_name = BACKUP_PREFIX + stamp;
    _backup_path = backups + QLatin1Char('/') + backup_name;
    Q_EMIT log(QStringLiteral("Creating backup: ") + backup_name);
    _make_backup(*_backup_path);
    _keep_original(backups);

    {
        // Only one backup is kept, and the earlier ones go only now that the new one is
        // complete. A file that cannot go stays, and so does anything else.
        QDirIterator it(backups, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            if (it.fileName().startsWith(BACKUP_PREFIX, Qt::CaseSensitive)
                && it.fileName() != backup_name)
                QFile::remove(it.filePath());
        }
    }
    Q_EMIT progress(85);

    _check_point(13);

    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        _log_cause(QStringLiteral("RSI Launcher.exe was running again before the replacement"));
        _cleanup_tmp();
        Q_EMIT finished(false, MSG_STARTED_AGAIN);
        return;
    }

    Q_EMIT log(QStringLiteral("Replacing app.asar… (keep RSI Launcher closed)"));
    const platform::FileStep replaced
        = platform::replace_file(native(*_tmp_path_asar), native(_asar_path));
    if (!replaced.ok()) {
        _log_cause(QStringLiteral("could not rename %1 onto %2: %3")
                       .arg(shown(*_tmp_path_asar), shown(_asar_path),
                           QString::fromStdString(replaced.error)));
        _cleanup_tmp();
        Q_EMIT finished(false,
            replaced.result == platform::FileStepResult::refused ? MSG_REPLACE_REFUSED
                                                                 : MSG_REPLACE_FAILED);
        return;
    }
    _tmp_path_asar.reset();

    clear_cig_update_suppress(QStringLiteral("jov-installer"));
    _write_record(backups);
    Q_EMIT progress(90);

    if (with_updater) {
        Q_EMIT log(QString());
        Q_EMIT log(QStringLiteral("Updater installation is enabled. Downloading jov-updater.exe…"));
        const QString target = folder + QLatin1Char('/') + UPDATER_NAME;
        _tmp_path_updater = folder + QStringLiteral("/jov-updater.exe.jov.tmp.") + run_suffix;
        _expected_sha256 = normalized_sha256(_details.updater_sha256);
        // From here a stop leaves the new build in place without the updater: the page
        // offers to keep it or to put the backup back.
        try {
            _download_no_progress(_updater_url, *_tmp_path_updater);
            _check_point(17);
            // Said once the download is done, so the log of the download stays as it was.
            _checked_digest(_details.updater_sha256, QStringLiteral("updater"));
        } catch (const Canceled&) {
            _failure = DownloadFailure { FailureCause::canceled };
            _cleanup_tmp();
            Q_EMIT finished(false, MSG_UPDATER_CANCELED);
            return;
        } catch (const Damaged& e) {
            Q_EMIT log(
                QStringLiteral("The downloaded updater is damaged (its checksum does not match)."));
            _log_cause(QString::fromStdString(e.what()));
            _cleanup_tmp();
            Q_EMIT finished(false, MSG_UPDATER_DOWNLOAD);
            return;
        } catch (const std::exception& e) {
            if (_failure.cause == FailureCause::none)
                _failure.cause = FailureCause::other;
            _log_cause(QString::fromStdString(e.what()));
            _cleanup_tmp();
            Q_EMIT finished(false, MSG_UPDATER_DOWNLOAD);
            return;
        }

        const platform::FileStep renamed
            = platform::replace_file(native(*_tmp_path_updater), native(target));
        if (!renamed.ok()) {
            _log_cause(QStringLiteral("could not rename %1 onto %2: %3")
                           .arg(shown(*_tmp_path_updater), shown(target),
                               QString::fromStdString(renamed.error)));
            _cleanup_tmp();
            Q_EMIT finished(false,
                renamed.result == platform::FileStepResult::refused ? MSG_UPDATER_REFUSED
                                                                    : MSG_UPDATER_FAILED);
            return;
        }
        _tmp_path_updater.reset();

        _install_sidecar(target, folder + QLatin1Char('/') + SIDECAR_NAME);
        Q_EMIT log(QStringLiteral("Updater installed: ") + UPDATER_NAME);
    } else {
        Q_EMIT log(QString());
        Q_EMIT log(QStringLiteral(
            "Auto-update is disabled for this build. Skipping updater installation."));
    }

    Q_EMIT progress(100);
    Q_EMIT log(QString());
    Q_EMIT log(QStringLiteral("Installation completed."));
    Q_EMIT finished(true, MSG_SUCCESS);
}

void InstallWorker::_remove_stale_temps(const QString& folder)
{
    // A run that was killed leaves its temp download behind; it is named after its process,
    // so one whose process no longer runs can go. Another run's live download stays.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const std::optional<quint32> pid = temp_download_pid(it.fileName());
        if (!pid || platform::is_process_alive(*pid))
            continue;
        if (QFile::remove(it.filePath()))
            Q_EMIT log(
                QStringLiteral("Removed a temp download left by an earlier run: ") + it.fileName());
        else
            Q_EMIT log(QStringLiteral("Could not remove a temp download left by an earlier run: ")
                + it.fileName());
    }
}

void InstallWorker::_log_cause(const QString& cause)
{
    // One line, whatever the system's text holds.
    QString line = cause;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    Q_EMIT log(QStringLiteral("Cause: ") + line);
}

void InstallWorker::_keep_original(const QString& backups)
{
    QString set_aside;
    _record = read_install_record(backups, &set_aside);
    if (!set_aside.isEmpty())
        Q_EMIT log(QStringLiteral("WARN: the installation record could not be read; it was set "
                                  "aside as ")
            + set_aside);
    const auto text = [this](const char* key) {
        if (!_record)
            return QString();
        const Json& v = member(*_record, key);
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
    };
    if (_record) {
        const Json& size = member(*_record, record_key::SIZE);
        const bool restored = member(*_record, record_key::RESTORED_AT).is_string();
        if (!restored && size.is_number_integer()
            && file_matches(_asar_path, size.get<qint64>(), text(record_key::ARCHIVE_MTIME),
                text(record_key::SHA256), [this] { return _current_asar_digest(); }))
            return; // our own build: the original stays as it is
    }

    const QString original = backups + QLatin1Char('/') + ORIGINAL_FILE_NAME;
    const QFileInfo kept(original);
    const bool was_kept = kept.isFile();
    if (was_kept) {
        if (file_matches(_asar_path, kept.size(), record_time(kept.lastModified()),
                text(record_key::ORIGINAL_SHA256), [this] { return _current_asar_digest(); })) {
            // Without a recorded digest, the kept original is app.asar by size and time.
            _original_sha256 = text(record_key::ORIGINAL_SHA256);
            if (_original_sha256.isEmpty())
                _original_sha256 = QString::fromLatin1(_current_asar_digest());
            return;
        }
    }

    // The launcher's own archive, not kept yet or newer than the one kept (it updated itself).
    const QString digest = QString::fromLatin1(_current_asar_digest());
    const QString tmp = original + QStringLiteral(".jov.tmp.")
        + QString::number(QCoreApplication::applicationPid());
    QFile::remove(tmp);
    const platform::CopyStep made = platform::link_or_copy(native(_asar_path), native(tmp));
    if (digest.isEmpty() || !made.ok()
        || !platform::replace_file(native(tmp), native(original)).ok()) {
        // The install itself does not depend on it; the rolling backup still holds the archive.
        QFile::remove(tmp);
        Q_EMIT log(QStringLiteral("WARN: could not keep the original app.asar."));
        return;
    }
    _original_sha256 = digest;
    Q_EMIT log(was_kept
            ? QStringLiteral("The RSI Launcher has updated its own app.asar; kept it as the new "
                             "original (")
                + ORIGINAL_FILE_NAME + QStringLiteral(").")
            : QStringLiteral("Kept the RSI Launcher's own app.asar as ") + ORIGINAL_FILE_NAME
                + QLatin1Char('.'));
}

void InstallWorker::_start_asar_digest(const QString& backups)
{
    if (!original_needs_digest(_asar_path, backups))
        return;
    const QFileInfo now(_asar_path);
    _asar_digest_size = now.size();
    _asar_digest_mtime = record_time(now.lastModified());
    _asar_digest_job = std::async(std::launch::async,
        [path = _asar_path, stop = &_asar_digest_stop] { return file_sha256(path, stop); });
}

QByteArray InstallWorker::_current_asar_digest()
{
    if (_asar_digest_job.valid()) {
        const QByteArray taken = _asar_digest_job.get();
        // Taken before the download: an app.asar that changed since is read again.
        if (!taken.isEmpty()
            && same_size_and_time(_asar_path, _asar_digest_size, _asar_digest_mtime))
            _asar_digest = taken;
    }
    if (!_asar_digest)
        _asar_digest = file_sha256(_asar_path);
    return *_asar_digest;
}

void InstallWorker::_end_asar_digest()
{
    _asar_digest_stop.store(true);
    if (_asar_digest_job.valid())
        _asar_digest_job.wait();
}

void InstallWorker::_write_record(const QString& backups)
{
    Json record = _record ? *_record : Json::object();
    const QFileInfo installed(_asar_path);
    record.erase(record_key::RESTORED_AT);
    record[record_key::PROJECT_ID] = _details.project_id.toStdString();
    record[record_key::PROJECT_NAME] = _details.project_name.toStdString();
    record[record_key::MOD_VERSION] = _details.mod_version.toStdString();
    record[record_key::BUILD_ID] = _build_id.toStdString();
    record[record_key::DOWNLOAD_URL] = _download_url.toStdString();
    record[record_key::SHA256] = _archive_sha256.toStdString();
    record[record_key::SIZE] = installed.size();
    record[record_key::ARCHIVE_MTIME] = record_time(installed.lastModified()).toStdString();
    record[record_key::INSTALLED_AT]
        = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    record[record_key::INSTALLER_VERSION] = INSTALLER_VERSION.toStdString();
    if (!_original_sha256.isEmpty()) {
        record[record_key::ORIGINAL_NAME] = ORIGINAL_FILE_NAME.toStdString();
        record[record_key::ORIGINAL_SHA256] = _original_sha256.toStdString();
    }
    if (!write_install_record(backups, record))
        Q_EMIT log(QStringLiteral("WARN: could not write the installation record (")
            + RECORD_FILE_NAME + QStringLiteral(")."));
}

void InstallWorker::_check_space(const QString& dest, qint64 announced)
{
    // The download, a backup the size of the current archive (a link needs none, but a copy
    // does), and room for the record and the updater.
    constexpr qint64 MARGIN = qint64(64) << 20;
    const qint64 needed = announced + QFileInfo(_asar_path).size() + MARGIN;
    const QStorageInfo volume(QFileInfo(dest).absolutePath());
    const qint64 free = volume.isValid() ? volume.bytesAvailable() : -1;
    if (free < 0 || free >= needed)
        return;
    _failure = DownloadFailure { FailureCause::no_space };
    _failure.more_space_needed = needed - free;
    const QLocale c = QLocale::c();
    throw NoSpace(QStringLiteral("Not enough free space on %1: %2 needed, %3 free.")
                      .arg(QDir::toNativeSeparators(volume.rootPath()),
                          c.formattedDataSize(needed, 1, QLocale::DataSizeIecFormat),
                          c.formattedDataSize(free, 1, QLocale::DataSizeIecFormat)));
}

QString InstallWorker::_checked_digest(const QString& text, const QString& what)
{
    if (text.isEmpty()) {
        Q_EMIT log(QStringLiteral("The %1 carries no checksum.").arg(what));
        return {};
    }
    const QString digest = normalized_sha256(text);
    if (digest.isEmpty())
        Q_EMIT log(QStringLiteral("WARN: the %1's checksum in the manifest is not 64 hexadecimal "
                                  "digits; it is ignored.")
                       .arg(what));
    return digest;
}

void InstallWorker::_make_backup(const QString& backup_path)
{
    // Made under a temporary name and renamed once complete, so a name of the backup form
    // always holds a whole archive. The temporary name carries the backup prefix: a run that
    // dies before the rename leaves a file the next run's clean-up removes.
    const QString tmp = backup_path + QStringLiteral(".jov.tmp.")
        + QString::number(QCoreApplication::applicationPid());
    QFile::remove(tmp);
    // A second name costs nothing and keeps the old bytes and times for good once the rename
    // gives app.asar the new file; a copy serves where the file system has no links.
    const platform::CopyStep made = platform::link_or_copy(native(_asar_path), native(tmp));
    const auto failed = [&](const std::string& error) {
        QFile::remove(tmp);
        return StepFailed(
            QStringLiteral("could not copy %1 to %2: %3")
                .arg(shown(_asar_path), shown(backup_path), QString::fromStdString(error)));
    };
    if (!made.ok())
        throw failed(made.error);
    const platform::FileStep renamed = platform::replace_file(native(tmp), native(backup_path));
    if (!renamed.ok())
        throw failed(renamed.error);
    Q_EMIT log(made.method == platform::CopyMethod::hard_link
            ? QStringLiteral("Backup kept as a hard link to the current app.asar (nothing copied).")
            : QStringLiteral("Backup copied (no hard link possible here) and flushed to disk."));
}

void InstallWorker::_check_point(int step)
{
    if (_check_point_hook)
        _check_point_hook(step);
    if (_stop.load())
        throw Canceled();
}

void InstallWorker::_cleanup_tmp()
{
    for (const std::optional<QString>* tmp : { &_tmp_path_asar, &_tmp_path_updater }) {
        if (*tmp && QFileInfo::exists(**tmp))
            QFile::remove(**tmp);
    }
}

void InstallWorker::_install_sidecar(const QString& updater_path, const QString& sidecar_path)
{
    QString error;
    QFile updater(updater_path);
    if (updater.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Sha256Digest digest;
        QByteArray piece;
        for (;;) {
            piece = updater.read(DIGEST_PIECE_SIZE);
            if (piece.isEmpty())
                break;
            digest.add(piece.constData(), piece.size());
        }
        const QByteArray hex = digest.hex();
        if (updater.error() != QFileDevice::NoError) {
            error = updater.errorString();
        } else if (hex.isEmpty()) {
            error = QStringLiteral("the checksum could not be computed");
        } else {
            // Written whole: a temp file beside it, then one rename.
            QSaveFile sidecar(sidecar_path);
            if (!sidecar.open(QIODevice::WriteOnly) || sidecar.write(hex) != hex.size()
                || !sidecar.commit())
                error = sidecar.errorString();
        }
    } else {
        error = updater.errorString();
    }

    if (error.isEmpty())
        Q_EMIT log(QStringLiteral("Updater integrity sidecar written: ") + SIDECAR_NAME);
    else
        Q_EMIT log(QStringLiteral("WARN: could not write updater hash sidecar (") + error
            + QStringLiteral("). Auto-update may refuse to start until Authenticode or "
                             "sidecar is present."));
}

QByteArray InstallWorker::_download_to(const QString& url, const QString& dest)
{
    return _download(url, dest, Mapping::archive);
}

QByteArray InstallWorker::_download_no_progress(const QString& url, const QString& dest)
{
    return _download(url, dest, Mapping::updater);
}

QByteArray InstallWorker::_download(const QString& url_text, const QString& dest, Mapping mapping)
{
    const bool archive = mapping == Mapping::archive;
    DownloadSettings settings;
    settings.timeout = _timeout;
    settings.expected_size = archive ? _details.size : 0;
    settings.size_bound = archive && _details.size > 0 ? _details.size : DEFAULT_ARCHIVE_SIZE_BOUND;
    settings.expected_sha256 = _expected_sha256.toLatin1();
    settings.retry_pause = _retry_pause;
    Download transfer(*_network, _stop, settings);
    transfer.on_progress = [this, archive](qint64 downloaded, qint64 total) {
        if (archive)
            Q_EMIT archive_bytes(downloaded, total);
        Q_EMIT progress(archive ? archive_download_progress(downloaded, total)
                                : updater_download_progress(downloaded, total));
    };
    transfer.on_log = [this](const QString& line) { Q_EMIT log(line); };
    if (archive)
        transfer.on_length = [this, &dest](qint64 total) { _check_space(dest, total); };
    _transfer = &transfer;
    struct TransferGuard {
        Download*& slot;
        ~TransferGuard() { slot = nullptr; }
    } guard { _transfer };

    const bool from_file = archive && !_source_file.isEmpty();
    if (from_file) {
        // Only the manifest's digest vouches for a file that came by other means.
        if (_expected_sha256.isEmpty())
            throw StepFailed(QStringLiteral("the manifest gives no checksum for the build, so the "
                                            "file %1 cannot be checked")
                                 .arg(shown(_source_file)));
        Q_EMIT log(QStringLiteral("Taking the build from the file ") + shown(_source_file));
    }
    try {
        const QByteArray received
            = from_file ? transfer.copy(_source_file, dest) : transfer.run(QUrl(url_text), dest);
        if (!_expected_sha256.isEmpty())
            Q_EMIT log(QStringLiteral("Checksum verified (SHA-256)."));
        return received;
    } catch (const DownloadError& e) {
        _failure = e.failure;
        if (e.failure.cause == FailureCause::canceled)
            throw Canceled();
        if (e.failure.cause == FailureCause::digest_mismatch
            || e.failure.cause == FailureCause::size_mismatch)
            throw Damaged(QString::fromStdString(e.what()));
        throw StepFailed(QString::fromStdString(e.what()));
    }
}

} // namespace jov
