#include "core/install/update_suppress.h"

#include "core/json_ascii.h"
#include "core/launcher/launcher_install.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace jov {

namespace {

QString appdata_base()
{
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty())
        return appdata;
    return QDir::homePath() + QStringLiteral("/AppData/Roaming");
}

// Temp file beside the target, then one rename: the launcher never sees half a file. A failure
// leaves the old file as it was.
void write_whole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

} // namespace

QByteArray cig_update_suppress_bytes(const QDateTime& updated_at, const QString& source)
{
    const QString stamp = updated_at.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    QByteArray out;
    out += "{\r\n";
    out += "  \"suppressed\": false,\r\n";
    out += "  \"updatedAt\": " + json_ascii_string(stamp) + ",\r\n";
    out += "  \"clearedBy\": " + json_ascii_string(source) + "\r\n";
    out += "}";
    return out;
}

void clear_cig_update_suppress(const QString& source)
{
    // One time stamp for every file of this call.
    const QByteArray bytes = cig_update_suppress_bytes(QDateTime::currentDateTimeUtc(), source);
    const QString base = appdata_base();
    bool first = true;
    for (const QLatin1String name : RSI_APPDATA_FOLDER_NAMES) {
        const bool always = first;
        first = false;
        const QString folder = QDir(base).filePath(name);
        if (!always && !QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkpath(folder))
            continue;
        write_whole(QDir(folder).filePath(CIG_UPDATE_SUPPRESS_FILE_NAME), bytes);
    }
}

} // namespace jov
