#include "core/install/restore.h"

#include "core/install/install_record.h"
#include "core/install/update_suppress.h"
#include "core/launcher/process_check.h"
#include "core/launcher/rsi_install.h"
#include "core/launcher/wine_launcher.h"
#include "platform/files/file_ops.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace jov {

namespace {

const QString MSG_NO_ORIGINAL = QStringLiteral("No original app.asar is kept for this launcher.");
const QString MSG_REFUSED = QStringLiteral(
    "Could not restore the original app.asar.\nIt looks like the file is locked or you do not "
    "have permission.\nPlease close 'RSI Launcher.exe' completely and try again.");
const QString MSG_FAILED
    = QStringLiteral("Restoring the original app.asar failed. Nothing was changed.");
const QString MSG_DONE = QStringLiteral("The original RSI Launcher files were restored.");

QString backups_of(const QString& asar_path)
{
    return QFileInfo(asar_path).absolutePath() + QStringLiteral("/jov_backups");
}

std::string native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

} // namespace

bool original_kept(const QString& asar_path)
{
    return QFileInfo(backups_of(asar_path) + QLatin1Char('/') + ORIGINAL_FILE_NAME).isFile();
}

RestoreWorker::RestoreWorker(const QString& asar_path)
    : _asar_path(asar_path)
{ }

void RestoreWorker::run()
{
    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        Q_EMIT finished(false, LAUNCHER_STILL_RUNNING_MESSAGE);
        return;
    }
    const QString backups = backups_of(_asar_path);
    const QString original = backups + QLatin1Char('/') + ORIGINAL_FILE_NAME;
    if (!QFileInfo(original).isFile()) {
        Q_EMIT finished(false, MSG_NO_ORIGINAL);
        return;
    }
    Q_EMIT log(QStringLiteral("Target: ") + QDir::toNativeSeparators(QDir::cleanPath(_asar_path)));
    Q_EMIT log(QStringLiteral("Restoring original: ") + ORIGINAL_FILE_NAME);

    // A copy, never a link: the launcher may later write app.asar in place, and that must not
    // reach the kept original.
    const QString folder = QFileInfo(_asar_path).absolutePath();
    const QString tmp = folder + QStringLiteral("/app.asar.jov.restore.")
        + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const platform::FileStep copied = platform::copy_file_keep_times(native(original), native(tmp));
    if (!copied.ok()) {
        QFile::remove(tmp);
        Q_EMIT log(QStringLiteral("Cause: could not copy %1 to %2: %3")
                       .arg(QDir::toNativeSeparators(original), QDir::toNativeSeparators(tmp),
                           QString::fromStdString(copied.error)));
        Q_EMIT finished(false, MSG_FAILED);
        return;
    }
    if (launcher_run_state(_asar_path) == LauncherRunState::running) {
        QFile::remove(tmp);
        Q_EMIT finished(false, LAUNCHER_STILL_RUNNING_MESSAGE);
        return;
    }
    const platform::FileStep replaced = platform::replace_file(native(tmp), native(_asar_path));
    if (!replaced.ok()) {
        QFile::remove(tmp);
        Q_EMIT log(QStringLiteral("Cause: could not rename %1 onto %2: %3")
                       .arg(QDir::toNativeSeparators(tmp), QDir::toNativeSeparators(_asar_path),
                           QString::fromStdString(replaced.error)));
        Q_EMIT finished(
            false, replaced.result == platform::FileStepResult::refused ? MSG_REFUSED : MSG_FAILED);
        return;
    }

    // The updater belongs to the mod build; the launcher's own files have none.
    for (const QString name :
        { QStringLiteral("jov-updater.exe"), QStringLiteral("jov-updater.256") }) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path)) {
            if (QFile::remove(path))
                Q_EMIT log(QStringLiteral("Removed ") + name);
            else
                Q_EMIT log(QStringLiteral("WARN: could not remove ") + name);
        }
    }
    clear_cig_update_suppress(QStringLiteral("jov-installer"));

    std::optional<Json> record = read_install_record(backups);
    Json updated = record ? *record : Json::object();
    updated[record_key::RESTORED_AT]
        = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    if (!write_install_record(backups, updated))
        Q_EMIT log(QStringLiteral("WARN: could not write the installation record (")
            + RECORD_FILE_NAME + QStringLiteral(")."));

    Q_EMIT log(QStringLiteral("Original restored."));
    Q_EMIT finished(true, MSG_DONE);
}

} // namespace jov
