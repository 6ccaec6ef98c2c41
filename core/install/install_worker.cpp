#include "core/install/install_worker.h"

#include "core/app_info.h"
#include "core/catalogue/build_catalogue.h"
#include "core/install/asar_check.h"
#include "core/install/sha256_digest.h"
#include "core/install/update_suppress.h"
#include "core/json_values.h"
#include "core/launcher/launcher_install.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/net/address_policy.h"
#include "core/net/request.h"
#include "platform/files/file_ops.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace jov {

namespace {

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
const QString& MSG_GENERIC = GENERIC_FAILURE_MESSAGE;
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

// The system said no to a file of the launcher (it is open elsewhere, or write-protected):
// whichever step meets it first, the user is told to close the launcher, as for the replace.
struct Refused : StepFailed {
    using StepFailed::StepFailed;
};

[[noreturn]] void throw_step_failure(const platform::FileStep& step, const QString& what)
{
    if (step.result == platform::FileStepResult::refused)
        throw Refused(what);
    throw StepFailed(what);
}

std::string native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString shown(const QUrl& url)
{
    return redacted_address(url);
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

bool archive_was_replaced(InstallOutcome outcome)
{
    switch (outcome) {
    case InstallOutcome::installed:
    case InstallOutcome::updater_download_failed:
    case InstallOutcome::updater_canceled:
    case InstallOutcome::updater_install_failed:
        return true;
    case InstallOutcome::launcher_running:
    case InstallOutcome::canceled:
    case InstallOutcome::failed:
        break;
    }
    return false;
}

InstallWorker::InstallWorker(const QString& asar_path, const QString& download_url,
    const QString& build_id, bool auto_update, const QString& updater_url,
    std::chrono::milliseconds timeout)
    : _asar_path(asar_path)
    , _folder(asar_path)
    , _download_url(download_url)
    , _build_id(build_id)
    , _auto_update(auto_update)
    , _updater_url(updater_url)
    , _timeout(timeout)
{ }

bool restore_archive_from_backup(const QString& asar_path, const std::optional<QString>& backup,
    const std::optional<Json>& record_before)
{
    if (!backup || asar_path.isEmpty() || !QFileInfo(*backup).isFile())
        return true; // nothing to put back
    const LauncherFolder folder(asar_path);
    // Journaled like an installation: the record says what the archive is about to become
    // before it does. Without a record from before the run, the archive was the launcher's own.
    const LauncherFolder::RecordFile now = folder.read_record();
    const std::optional<Json> current
        = now.json ? std::optional<Json>(completed_record(*now.json)) : std::nullopt;
    Json next = record_before
        ? completed_record(*record_before)
        : restored_record(current ? std::optional<Json>(current) : std::nullopt);
    const QFileInfo source(*backup);
    if (!folder.write_record(pending_record(next, current, "restore_backup", source.size(),
            record_time(source.lastModified()), QString())))
        return false;
    // Never write the archive in place: copy beside it, then one rename.
    const QString tmp = folder.temp_path(TempKind::restore);
    if (!platform::copy_file_keep_times(native(*backup), native(tmp)).ok()
        || !platform::replace_file(native(tmp), native(folder.asar_path())).ok()) {
        QFile::remove(tmp);
        folder.settle();
        return false;
    }
    // A failed write here is settled by the next run, from the archive now in place.
    folder.write_record(next);
    return true;
}

InstallWorker::~InstallWorker()
{
    _end_asar_digest();
}

void InstallWorker::stop()
{
    _stop.store(true);
    // The digest of app.asar taken beside the download ends at its next piece too.
    _asar_digest_stop.store(true);
    // A download waiting for data wakes up and sees the request before it reads another piece.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_transfer)
                _transfer->wake();
        },
        Qt::QueuedConnection);
}

void InstallWorker::_unshare_kept_copies()
{
    // A run that ends before the swap leaves app.asar as it was: a backup or a kept original
    // linked to it would change with it when the launcher writes it in place. Each becomes a
    // copy of its own (a copy beside it, then one rename), not stopped halfway.
    const auto unshare = [this](bool& linked, const QString& path, const QString& tmp) {
        if (!linked)
            return;
        linked = false;
        platform::FileStep step = platform::copy_file_keep_times(native(_asar_path), native(tmp));
        if (step.ok())
            step = platform::replace_file(native(tmp), native(path));
        if (!step.ok()) {
            QFile::remove(tmp);
            Q_EMIT log(QStringLiteral("WARN: %1 is still a second name of app.asar: %2")
                           .arg(QFileInfo(path).fileName(), QString::fromStdString(step.error)));
        }
    };
    // A write-protected archive is written in place by nobody, and its names cannot be
    // replaced either.
    if (!(QFile::permissions(_asar_path) & QFileDevice::WriteOwner))
        return;
    if (_backup_path)
        unshare(_backup_linked, *_backup_path, _folder.temp_path(TempKind::backup, *_backup_path));
    unshare(_original_linked, _folder.original_path(), _folder.temp_path(TempKind::original));
}

void InstallWorker::_end(InstallOutcome outcome, const QString& message)
{
    if (!archive_was_replaced(outcome))
        _unshare_kept_copies();
    _outcome = outcome;
    Q_EMIT finished(outcome == InstallOutcome::installed, message);
}

void InstallWorker::run()
{
    // The manager belongs to the thread that runs the transfers.
    QNetworkAccessManager network;
    // The system's proxy, as for the catalogue (behind a proxy that must be used, nothing else
    // gets out); each request sets its own redirect rule.
    prepare_network_access(network);
    _network = &network;
    try {
        _run_steps();
    } catch (const Canceled&) {
        _failure = NetFailure { FailureCause::canceled };
        _cleanup_tmp();
        _end(InstallOutcome::canceled, MSG_CANCELED);
    } catch (const Damaged& e) {
        _log_cause(QString::fromStdString(e.what()));
        _cleanup_tmp();
        _end(InstallOutcome::failed, MSG_DAMAGED);
    } catch (const Refused& e) {
        // Whichever step met it, nothing was replaced; the user can close what holds the file.
        _log_cause(QString::fromStdString(e.what()));
        _cleanup_tmp();
        _end(InstallOutcome::failed, MSG_REPLACE_REFUSED);
    } catch (const NoSpace& e) {
        _log_cause(QString::fromStdString(e.what()));
        _cleanup_tmp();
        _end(InstallOutcome::failed, QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        // The user sees the fixed message; the log says what a developer needs.
        if (_failure.cause == FailureCause::none)
            _failure.cause = FailureCause::other;
        _log_cause(QString::fromStdString(e.what()));
        _cleanup_tmp();
        _end(InstallOutcome::failed, MSG_GENERIC);
    } catch (...) {
        _failure.cause = FailureCause::other;
        _log_cause(QStringLiteral("unknown error"));
        _cleanup_tmp();
        _end(InstallOutcome::failed, MSG_GENERIC);
    }
    _end_asar_digest();
    _network = nullptr;
}

void InstallWorker::_run_steps()
{
    // Unknown (no /proc) goes on: the page had the user confirm the launcher is closed.
    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        _end(InstallOutcome::launcher_running, LAUNCHER_STILL_RUNNING_MESSAGE);
        return;
    }
    if (!QFileInfo(_asar_path).isFile()) {
        _end(InstallOutcome::failed, MSG_NO_TARGET);
        return;
    }
    if (_download_url.isEmpty()) {
        _end(InstallOutcome::failed, MSG_NO_URL);
        return;
    }
    // A checksum that is not one would check nothing: the build is refused, never taken
    // unchecked.
    if (!_details.sha256.trimmed().isEmpty() && normalized_sha256(_details.sha256).isEmpty()) {
        _log_cause(QStringLiteral("the manifest's checksum for the build is not 64 hexadecimal "
                                  "digits: \"%1\"")
                       .arg(_details.sha256.left(100)));
        _end(InstallOutcome::failed, BUILD_BAD_DIGEST_TEXT);
        return;
    }

    Q_EMIT log(QStringLiteral("Target: ") + QDir::toNativeSeparators(QDir::cleanPath(_asar_path)));
    Q_EMIT log(QStringLiteral("Build: ") + _build_id);
    Q_EMIT log(QString());

    // Both addresses are judged before anything is written, so a refused one leaves no trace.
    const bool with_updater = _auto_update && !_updater_url.isEmpty();
    for (const QString& address : { _download_url, with_updater ? _updater_url : QString() }) {
        if (!address.isEmpty() && !is_allowed_download_address(QUrl(address))) {
            _failure.cause = FailureCause::address_refused;
            throw StepFailed(
                QStringLiteral("download address %1 is neither https nor a loopback http address")
                    .arg(shown(QUrl(address))));
        }
    }

    _remove_stale_temps();
    // A change that an earlier run left unfinished is settled before this one starts.
    QString note;
    QString error;
    if (!_folder.settle(&note, &error))
        throw StepFailed(error);
    if (!note.isEmpty())
        Q_EMIT log(note);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    _tmp_path_asar = _folder.temp_path(TempKind::download, QString(), stamp);

    _expected_sha256 = _checked_digest(_details.sha256, QStringLiteral("build"));
    _start_asar_digest();
    Q_EMIT log(QStringLiteral("Starting download…"));
    Q_EMIT progress(1);
    _archive_sha256 = _download_to(_download_url, *_tmp_path_asar);
    Q_EMIT log(QStringLiteral("Download finished."));
    // Only an archive replaces app.asar: a login page served with 200 never does.
    if (const std::optional<QString> refused = _refused_archive(*_tmp_path_asar)) {
        _cleanup_tmp();
        _end(InstallOutcome::failed, *refused);
        return;
    }
    Q_EMIT progress(72);

    _check_point(9);

    const QString backups = _folder.backups();
    if (!QDir().mkpath(backups) || !QFileInfo(backups).isDir())
        throw StepFailed(QStringLiteral("could not create the folder ") + shown(backups));

    _before = _folder.status([this] { return _current_asar_digest(); });
    _record = _before.record;
    if (_before.state == FolderState::unknown)
        Q_EMIT log(QStringLiteral("WARN: %1. The current app.asar is kept as the backup; "
                                  "original.app.asar stays as it is.")
                       .arg(_before.reason));

    _backup_path = _folder.backup_path(stamp);
    _backup_name = QFileInfo(*_backup_path).fileName();
    Q_EMIT log(QStringLiteral("Creating backup: ") + _backup_name);
    _make_backup(*_backup_path);
    _keep_original();
    _rotate_backups(_backup_name);
    Q_EMIT progress(85);

    _check_point(13);

    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        _log_cause(QStringLiteral("RSI Launcher.exe was running again before the replacement"));
        _cleanup_tmp();
        _end(InstallOutcome::launcher_running, MSG_STARTED_AGAIN);
        return;
    }

    _replace_archive();
    if (_tmp_path_asar)
        return; // not replaced; the run has ended
    Q_EMIT archive_replaced();

    clear_cig_update_suppress(QStringLiteral("jov-installer"));
    Q_EMIT progress(90);

    if (with_updater) {
        Q_EMIT log(QString());
        Q_EMIT log(QStringLiteral("Updater installation is enabled. Downloading jov-updater.exe…"));
        const QString target = _folder.updater_path();
        _tmp_path_updater = _folder.temp_path(TempKind::updater, QString(), stamp);
        // From here a stop leaves the new build in place without the updater: the page
        // offers to keep it or to put the backup back.
        try {
            // A checksum that is not one fails the step before anything is fetched.
            _expected_sha256 = normalized_sha256(_details.updater_sha256);
            if (_expected_sha256.isEmpty() && !_details.updater_sha256.trimmed().isEmpty())
                _checked_digest(_details.updater_sha256, QStringLiteral("updater"));
            _download_no_progress(_updater_url, *_tmp_path_updater);
            _check_point(17);
            // Said once the download is done, so the log of the download stays as it was.
            _checked_digest(_details.updater_sha256, QStringLiteral("updater"));
        } catch (const Canceled&) {
            _failure = NetFailure { FailureCause::canceled };
            _cleanup_tmp();
            _end(InstallOutcome::updater_canceled, MSG_UPDATER_CANCELED);
            return;
        } catch (const Damaged& e) {
            Q_EMIT log(
                QStringLiteral("The downloaded updater is damaged (its checksum does not match)."));
            _log_cause(QString::fromStdString(e.what()));
            _cleanup_tmp();
            _end(InstallOutcome::updater_download_failed, MSG_UPDATER_DOWNLOAD);
            return;
        } catch (const std::exception& e) {
            if (_failure.cause == FailureCause::none)
                _failure.cause = FailureCause::other;
            _log_cause(QString::fromStdString(e.what()));
            _cleanup_tmp();
            _end(InstallOutcome::updater_download_failed, MSG_UPDATER_DOWNLOAD);
            return;
        }

        std::optional<QString> message;
        try {
            message = _replace_from_temp(
                _tmp_path_updater, target, MSG_UPDATER_REFUSED, MSG_UPDATER_FAILED);
        } catch (const Canceled&) {
            // Stopped while the updater's name was held: the build stays, without it.
            _failure = NetFailure { FailureCause::canceled };
            _end(InstallOutcome::updater_canceled, MSG_UPDATER_CANCELED);
            return;
        }
        if (message) {
            _end(InstallOutcome::updater_install_failed, *message);
            return;
        }

        _install_sidecar(target, _folder.sidecar_path());
        Q_EMIT log(QStringLiteral("Updater installed: ") + QFileInfo(target).fileName());
    } else {
        Q_EMIT log(QString());
        Q_EMIT log(QStringLiteral(
            "Auto-update is disabled for this build. Skipping updater installation."));
    }

    Q_EMIT progress(100);
    Q_EMIT log(QString());
    Q_EMIT log(QStringLiteral("Installation completed."));
    _end(InstallOutcome::installed, MSG_SUCCESS);
}

void InstallWorker::_replace_archive()
{
    // The journal first: the record names the build and marks the change as pending before
    // the archive changes, so a run that dies at any point is settled from what app.asar is.
    const QFileInfo download(*_tmp_path_asar);
    const Json next = _next_record();
    QString error;
    if (_before.record_unreadable) {
        // Kept for whoever wants to look at it; the new record starts afresh.
        const QString aside = _folder.record_path() + QStringLiteral(".unreadable.")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        if (QFile::rename(_folder.record_path(), aside))
            Q_EMIT log(QStringLiteral("The unreadable installation record was set aside as ")
                + QFileInfo(aside).fileName());
    }
    if (!_folder.write_record(
            pending_record(next, _record, "install", download.size(),
                record_time(download.lastModified()), QString::fromLatin1(_archive_sha256)),
            &error))
        throw StepFailed(error);

    Q_EMIT log(QStringLiteral("Replacing app.asar… (keep RSI Launcher closed)"));
    std::optional<QString> message;
    try {
        message = _replace_from_temp(
            _tmp_path_asar, _asar_path, MSG_REPLACE_REFUSED, MSG_REPLACE_FAILED);
    } catch (const Canceled&) {
        // Stopped while the archive was held: it is the old one, and so is the record.
        _folder.settle();
        throw;
    }
    if (message) {
        // The archive is the old one: the record goes back to what it said.
        _folder.settle();
        _end(InstallOutcome::failed, *message);
        return;
    }
    if (!_folder.write_record(completed_record(next), &error))
        Q_EMIT log(
            QStringLiteral("WARN: %1; the next run completes the installation record.").arg(error));
}

std::optional<QString> InstallWorker::_replace_from_temp(std::optional<QString>& tmp,
    const QString& target, const QString& refused_message, const QString& failed_message)
{
    const platform::FileStep replaced
        = platform::replace_file(native(*tmp), native(target), &_stop);
    if (replaced.ok()) {
        tmp.reset();
        return std::nullopt;
    }
    if (_stop.load()) {
        _cleanup_tmp();
        throw Canceled();
    }
    _log_cause(QStringLiteral("could not rename %1 onto %2: %3")
                   .arg(shown(*tmp), shown(target), QString::fromStdString(replaced.error)));
    _cleanup_tmp();
    return replaced.result == platform::FileStepResult::refused ? refused_message : failed_message;
}

void InstallWorker::_remove_stale_temps()
{
    QStringList failed;
    for (const QString& name : _folder.remove_stale_temps(&failed))
        Q_EMIT log(QStringLiteral("Removed a temp file left by an earlier run: ") + name);
    for (const QString& name : std::as_const(failed))
        Q_EMIT log(QStringLiteral("Could not remove a temp file left by an earlier run: ") + name);
}

void InstallWorker::_log_cause(const QString& cause)
{
    // One line, whatever the system's text holds.
    QString line = cause;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    Q_EMIT log(QStringLiteral("Cause: ") + line);
}

void InstallWorker::_keep_original()
{
    // Only an archive proven to be the launcher's own becomes the kept original: the archive of
    // a launcher that holds nothing of ours, or the one that replaced our intact build; and
    // never one that is no whole archive or that is a mod build by its digest.
    const QString original = _folder.original_path();
    const QFileInfo kept(original);
    const bool was_kept = kept.isFile();
    _original_sha256 = _before.original_sha256;
    switch (_before.state) {
    case FolderState::installed:
        return;
    case FolderState::unknown:
        if (_original_sha256.isEmpty() && was_kept)
            _take_kept_original_digest();
        return;
    case FolderState::original:
        if (was_kept
            && LauncherFolder::file_matches(_asar_path, kept.size(),
                record_time(kept.lastModified()), _before.original_sha256,
                [this] { return _current_asar_digest(); })) {
            if (_original_sha256.isEmpty())
                _take_kept_original_digest();
            return;
        }
        break;
    case FolderState::launcher_updated:
        break;
    }

    // The launcher's own archive, not kept yet or newer than the one kept. The old original is
    // replaced only by a whole new one. Nothing is replaced unless the launcher's own archive
    // is kept.
    const auto not_kept = [&](const QString& why) {
        return QStringLiteral("could not keep the original app.asar as %1: %2")
            .arg(shown(original), why);
    };
    const ArchiveVerdict verdict = check_asar_file(_asar_path);
    if (verdict.check != ArchiveCheck::archive) {
        _current_unaccounted = true;
        Q_EMIT log(QStringLiteral("WARN: the current app.asar is not a whole archive (%1); it is "
                                  "kept as the backup, not as the RSI Launcher's own.")
                       .arg(verdict.detail));
        return;
    }
    const QString digest = QString::fromLatin1(_current_asar_digest());
    if (digest.isEmpty())
        throw StepFailed(not_kept(QStringLiteral("its checksum could not be read")));
    if (_is_mod_build(digest)) {
        _current_unaccounted = true;
        Q_EMIT log(QStringLiteral("WARN: the current app.asar is a mod build (the catalogue or "
                                  "the installation record names its checksum); it is kept as "
                                  "the backup, not as the RSI Launcher's own."));
        return;
    }
    // Journaled: a run that stops between here and its next record leaves a record that says
    // which original.app.asar is in place, never the digest of the one it replaced.
    Json kept_record = _record ? completed_record(*_record) : Json::object();
    kept_record[record_key::ORIGINAL_NAME] = "original.app.asar";
    kept_record[record_key::ORIGINAL_SHA256] = digest.toStdString();
    kept_record.erase(record_key::ORIGINAL_SHA256_TAKEN_LATER);
    const QFileInfo now(_asar_path);
    QString error;
    if (!_folder.write_record(pending_record(kept_record, _record, record_key::KEEP_ORIGINAL,
                                  now.size(), record_time(now.lastModified()), digest),
            &error))
        throw StepFailed(
            not_kept(QStringLiteral("the installation record could not be written: ") + error));
    const QString tmp = _folder.temp_path(TempKind::original);
    const platform::CopyStep made
        = platform::place_copy(native(_asar_path), native(original), native(tmp), &_stop);
    if (!made.ok() && _stop.load())
        throw Canceled();
    if (!made.ok())
        throw_step_failure(made, not_kept(QString::fromStdString(made.error)));
    _original_linked = made.method == platform::CopyMethod::hard_link;
    _original_sha256 = digest;
    _record = kept_record;
    Q_EMIT log(was_kept
            ? QStringLiteral("The RSI Launcher has updated its own app.asar; kept it as the new "
                             "original (original.app.asar).")
            : QStringLiteral("Kept the RSI Launcher's own app.asar as original.app.asar."));
}

void InstallWorker::_take_kept_original_digest()
{
    // The record that held the kept original's digest was lost (or never had it): its digest is
    // taken now, so a later damage of it is still caught, and marked as taken late. Only a whole
    // archive that is no mod build qualifies.
    const QString original = _folder.original_path();
    if (check_asar_file(original).check != ArchiveCheck::archive) {
        Q_EMIT log(QStringLiteral("WARN: original.app.asar is not a whole archive; its checksum "
                                  "is not recorded."));
        return;
    }
    const QString digest = QString::fromLatin1(file_sha256(original, &_stop));
    if (_stop.load())
        throw Canceled();
    if (digest.isEmpty() || _is_mod_build(digest)) {
        Q_EMIT log(QStringLiteral("WARN: original.app.asar is not known to be the RSI "
                                  "Launcher's own; its checksum is not recorded."));
        return;
    }
    _original_sha256 = digest;
    _original_digest_taken_later = true;
    Q_EMIT log(QStringLiteral("Recorded the checksum of the kept original.app.asar anew."));
}

bool InstallWorker::_is_mod_build(const QString& digest) const
{
    if (_details.catalogue_sha256s.contains(digest))
        return true;
    if (!_record)
        return false;
    const auto names_it = [&digest](const Json& v) {
        return v.is_string()
            && normalized_sha256(QString::fromStdString(v.get<std::string>())) == digest;
    };
    if (names_it(member(*_record, record_key::SHA256)))
        return true;
    const Json& installed = member(*_record, record_key::INSTALLED_SHA256S);
    return installed.is_array() && std::any_of(installed.begin(), installed.end(), names_it);
}

void InstallWorker::_rotate_backups(const QString& kept)
{
    // One backup is kept, and earlier ones go only now that the new one is complete, and only
    // while the launcher's own archive is kept as the original: otherwise an earlier backup may
    // be the last copy of it. A file that cannot go stays, and so does anything else.
    if (!QFileInfo(_folder.original_path()).isFile()) {
        Q_EMIT log(QStringLiteral("Earlier backups are kept: no original app.asar is kept."));
        return;
    }
    QStringList precious;
    if (_record) {
        const Json& list = member(*_record, "kept_backups");
        if (list.is_array()) {
            for (const Json& name : list) {
                if (name.is_string())
                    precious << QString::fromStdString(name.get<std::string>());
            }
        }
    }
    QDirIterator it(_folder.backups(), QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        if (LauncherFolder::is_backup_name(it.fileName()) && it.fileName() != kept
            && !precious.contains(it.fileName()))
            QFile::remove(it.filePath());
    }
}

bool InstallWorker::_will_keep_original() const
{
    // The cheap answer, by size and time: a first installation or one after a launcher update
    // keeps the current archive as the original as well as the backup.
    const LauncherFolder::RecordFile file = _folder.read_record();
    if (file.unreadable)
        return false;
    const QFileInfo now(_asar_path);
    if (file.json) {
        const Json& r = *file.json;
        const Json& mtime = member(r, record_key::ARCHIVE_MTIME);
        if (member(r, record_key::SIZE).is_number_integer()
            && member(r, record_key::SIZE).get<qint64>() == now.size() && mtime.is_string()
            && QString::fromStdString(mtime.get<std::string>()) == record_time(now.lastModified()))
            return false;
    }
    const QFileInfo kept(_folder.original_path());
    return !(
        kept.isFile() && kept.size() == now.size() && kept.lastModified() == now.lastModified());
}

void InstallWorker::_start_asar_digest()
{
    if (!_will_keep_original())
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
        const QFileInfo now(_asar_path);
        if (!taken.isEmpty() && now.size() == _asar_digest_size
            && record_time(now.lastModified()) == _asar_digest_mtime)
            _asar_digest = taken;
    }
    if (!_asar_digest) {
        // The digest beside the download ends empty when it was stopped: not read again then.
        if (_stop.load())
            throw Canceled();
        // Read piece by piece; a stop request ends it at the next piece.
        const QByteArray digest = file_sha256(_asar_path, &_stop);
        if (_stop.load())
            throw Canceled();
        _asar_digest = digest;
    }
    return *_asar_digest;
}

void InstallWorker::_end_asar_digest()
{
    _asar_digest_stop.store(true);
    if (_asar_digest_job.valid())
        _asar_digest_job.wait();
}

Json InstallWorker::_next_record() const
{
    Json record = _record ? *_record : Json::object();
    const QFileInfo download(*_tmp_path_asar);
    record.erase(record_key::RESTORED_AT);
    record[record_key::PROJECT_ID] = _details.project_id.toStdString();
    record[record_key::PROJECT_NAME] = _details.project_name.toStdString();
    record[record_key::MOD_VERSION] = _details.mod_version.toStdString();
    record[record_key::BUILD_ID] = _build_id.toStdString();
    record[record_key::DOWNLOAD_URL] = _download_url.toStdString();
    record[record_key::SHA256] = _archive_sha256.toStdString();
    // The rename keeps the download's size and time.
    record[record_key::SIZE] = download.size();
    record[record_key::ARCHIVE_MTIME] = record_time(download.lastModified()).toStdString();
    record[record_key::INSTALLED_AT]
        = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    record[record_key::INSTALLER_VERSION] = INSTALLER_VERSION.toStdString();
    if (!_original_sha256.isEmpty()) {
        record[record_key::ORIGINAL_NAME] = "original.app.asar";
        record[record_key::ORIGINAL_SHA256] = _original_sha256.toStdString();
        if (_original_digest_taken_later)
            record[record_key::ORIGINAL_SHA256_TAKEN_LATER] = true;
    }
    // Every build installed here is remembered, so none is ever taken for the launcher's own.
    Json installed = member(record, record_key::INSTALLED_SHA256S).is_array()
        ? record[record_key::INSTALLED_SHA256S]
        : Json::array();
    const std::string this_build = _archive_sha256.toStdString();
    installed.erase(
        std::remove(installed.begin(), installed.end(), Json(this_build)), installed.end());
    installed.push_back(this_build);
    while (installed.size() > std::size_t(MAX_INSTALLED_SHA256S))
        installed.erase(installed.begin());
    record[record_key::INSTALLED_SHA256S] = installed;
    if (_before.state == FolderState::unknown || _current_unaccounted) {
        // The archive this run found cannot be accounted for; its backup may be the only copy
        // of a launcher archive, so no later rotation removes it.
        Json list
            = member(record, "kept_backups").is_array() ? record["kept_backups"] : Json::array();
        list.push_back(_backup_name.toStdString());
        record["kept_backups"] = list;
    }
    return record;
}

void InstallWorker::_check_space(const QString& dest, qint64 announced)
{
    // The download, a backup the size of the current archive, and the kept original on the
    // first installation (a link needs no room, but a file system without links gets copies),
    // and room for the record and the updater.
    constexpr qint64 MARGIN = qint64(64) << 20;
    const qint64 archive = QFileInfo(_asar_path).size();
    const qint64 copies = archive * (_will_keep_original() ? 2 : 1);
    const QStorageInfo volume(QFileInfo(dest).absolutePath());
    const qint64 free = volume.isValid() ? volume.bytesAvailable() : -1;
    if (free < 0 || free >= announced + copies + MARGIN)
        return;
    qint64 needed = announced + copies + MARGIN;
    if (free >= announced + MARGIN) {
        // Links cost nothing: find out whether this file system makes them.
        // Named like a backup's temp, so a run killed right here leaves a name the next run
        // knows as its own to remove, never one that reads as a backup.
        const QString probe = _folder.temp_path(TempKind::backup,
            _folder.backup_path(
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
        QDir().mkpath(_folder.backups());
        const platform::CopyStep linked = platform::link_or_copy(native(_asar_path), native(probe));
        const bool is_link = linked.ok() && linked.method == platform::CopyMethod::hard_link;
        QFile::remove(probe);
        if (is_link)
            return;
    }
    _failure = NetFailure { FailureCause::no_space };
    _failure.more_space_needed = needed - free;
    const QLocale c = QLocale::c();
    throw NoSpace(QStringLiteral("Not enough free space on %1: %2 needed, %3 free.")
                      .arg(QDir::toNativeSeparators(volume.rootPath()),
                          c.formattedDataSize(needed, 1, QLocale::DataSizeIecFormat),
                          c.formattedDataSize(free, 1, QLocale::DataSizeIecFormat)));
}

QString InstallWorker::_checked_digest(const QString& text, const QString& what)
{
    if (text.trimmed().isEmpty()) {
        Q_EMIT log(QStringLiteral("The %1 carries no checksum.").arg(what));
        return {};
    }
    const QString digest = normalized_sha256(text);
    if (digest.isEmpty())
        throw StepFailed(QStringLiteral("the manifest's checksum for the %1 is not 64 hexadecimal "
                                        "digits: \"%2\"")
                             .arg(what, text.left(100)));
    return digest;
}

std::optional<QString> InstallWorker::_refused_archive(const QString& path)
{
    const bool downloaded = _source_file.isEmpty();
    const ArchiveVerdict verdict = check_asar_file(path);
    switch (verdict.check) {
    case ArchiveCheck::archive:
        Q_EMIT log(QStringLiteral("The build is a whole app.asar archive."));
        return std::nullopt;
    case ArchiveCheck::not_archive:
    case ArchiveCheck::web_page:
    case ArchiveCheck::compressed:
    case ArchiveCheck::unreadable:
        break;
    }
    _failure = NetFailure { verdict.check == ArchiveCheck::web_page ? FailureCause::web_page
                                                                    : FailureCause::not_archive };
    _log_cause(verdict.detail);
    return archive_check_sentence(verdict.check, downloaded);
}

void InstallWorker::_make_backup(const QString& backup_path)
{
    // A second name costs nothing and keeps the old bytes and times for good once the rename
    // gives app.asar the new file; a copy serves where the file system has no links. A copy is
    // made under a temporary name and renamed once complete, so a name of the backup form always
    // holds a whole archive; a run that dies before the rename leaves a temp file the next run
    // removes.
    const QString tmp = _folder.temp_path(TempKind::backup, backup_path);
    const platform::CopyStep made
        = platform::place_copy(native(_asar_path), native(backup_path), native(tmp), &_stop);
    if (!made.ok() && _stop.load())
        throw Canceled();
    if (!made.ok())
        throw_step_failure(made,
            QStringLiteral("could not copy %1 to %2: %3")
                .arg(shown(_asar_path), shown(backup_path), QString::fromStdString(made.error)));
    _backup_linked = made.method == platform::CopyMethod::hard_link;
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
            // Written whole: a temp file of ours beside it (a killed run's is removed by the
            // next one), then one rename.
            _folder.write_sidecar(hex, &error);
        }
    } else {
        error = updater.errorString();
    }

    if (error.isEmpty())
        Q_EMIT log(QStringLiteral("Updater integrity sidecar written: ")
            + QFileInfo(sidecar_path).fileName());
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
