/*
 * Recognises a launcher install by looking for its executable and its archive below a folder. Each
 * test asks the disk anew, so an answer holds only for the moment of the call.
 */
#include "core/launcher/rsi_install.h"

#include <QDir>
#include <QFileInfo>

namespace jov {

namespace {
QString joined(const QString& folder, QLatin1String rel)
{
    QString path = folder;
    // A folder such as "C:/" already ends in a separator, so it gives "C:/resources/app.asar"
    // without a doubled slash.
    if (!path.endsWith(QLatin1Char('/')) && !path.endsWith(QDir::separator()))
        path += QLatin1Char('/');
    return path + rel;
}
} // namespace

bool _is_rsi_launcher_exe_name(const QString& name)
{
    return name.toLower() == QString(RSI_LAUNCHER_EXE_NAME).toLower();
}

bool _is_rsi_app_asar_path(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // Only the file's name is lower-cased: the constant is lower case already.
    return info.isFile() && info.fileName().toLower() == RSI_APP_ASAR_NAME;
}

bool is_rsi_launcher_install_root(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    return QFileInfo(joined(folder, RSI_LAUNCHER_EXE_NAME)).isFile()
        && QFileInfo(joined(folder, RSI_APP_ASAR_REL)).isFile();
}

std::optional<QString> rsi_app_asar_from_root(const QString& folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    const QString asar = joined(folder, RSI_APP_ASAR_REL);
    if (!QFileInfo(asar).isFile())
        return std::nullopt;
    return QDir::toNativeSeparators(asar);
}

} // namespace jov
