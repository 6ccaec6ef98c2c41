/*
 * Builds launcher folders on disk for tests, from a tiny install to one whose archive has a chosen
 * size. The free functions take full paths and do the work; `FakeLauncherDir` puts its own root
 * before a relative path and hands over to them. Functions that return a path or an install report
 * failure with an empty one, so callers must check before use.
 */
#include "support/fake_launcher.h"

#include "platform/files/file_ops.h"
#include "support/loopback_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace jov::test {

// Creates missing parent folders and replaces an existing file's content. The result is absolute
// and cleaned, so it can be compared as text.
QString make_file(const QString& path, const QByteArray& content)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    if (file.write(content) != content.size())
        return {};
    file.close();
    return QDir::cleanPath(info.absoluteFilePath());
}

QString make_folder(const QString& path)
{
    if (!QDir().mkpath(path))
        return {};
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// All or nothing to the caller: if either file fails, every field comes back empty, though the
// other file may remain on disk.
FakeInstall make_fake_install(
    const QString& root, const QByteArray& asar_content, const QByteArray& exe_content)
{
    FakeInstall install;
    const QString clean = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    install.exe = make_file(clean + QStringLiteral("/RSI Launcher.exe"), exe_content);
    install.asar = make_file(clean + QStringLiteral("/resources/app.asar"), asar_content);
    if (install.exe.isEmpty() || install.asar.isEmpty())
        return {};
    install.root = clean;
    install.resources = clean + QStringLiteral("/resources");
    return install;
}

QString launcher_with_archive(const QString& root, qint64 size)
{
    // Clears whatever an earlier call left under `root`, so the folder must hold nothing worth
    // keeping.
    QDir(root).removeRecursively();
    const FakeInstall install = make_fake_install(root);
    if (install.asar.isEmpty())
        return {};
    platform::OutputFile file;
    if (!file.open(install.asar.toStdString()).ok())
        return {};
    constexpr qint64 PIECE = qint64(16) << 20;
    // Writing in pieces keeps a large archive out of memory. `archive_bytes` cuts the last one
    // short: a size of 20 MiB gives pieces of 16 and 4 MiB.
    for (qint64 at = 0; at < size; at += PIECE) {
        // Not a build's bytes: the launcher's own archive differs from every build.
        const QByteArray piece = archive_bytes(size, at, PIECE, qint64(1) << 40);
        if (!file.write(piece.constData(), std::size_t(piece.size())).ok())
            return {};
    }
    if (!file.sync().ok())
        return {};
    return install.asar;
}

// Returns the deepest folder: base "/t", 3 levels and prefix "d" give "/t/d1/d2/d3".
QString make_folder_chain(const QString& base, int levels, const QString& prefix)
{
    QString path = base;
    for (int i = 1; i <= levels; ++i)
        path += QLatin1Char('/') + prefix + QString::number(i);
    return make_folder(path);
}

bool make_empty_folders(const QString& base, int count)
{
    QDir dir(base);
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    for (int i = 0; i < count; ++i) {
        // `mkdir` also fails for a folder that exists, so `base` must not already hold f00000,
        // f00001 and so on.
        if (!dir.mkdir(QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'))))
            return false;
    }
    return true;
}

QStringList listing_order(const QString& folder)
{
    QStringList names;
    // No sorting is asked for, so the names come in the order the file system yields them.
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    return names;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

FakeLauncherDir::FakeLauncherDir()
{
    // The canonical form resolves symbolic links in the temporary folder's path, so paths built
    // from it match ones that code under test has resolved.
    if (_dir.isValid())
        _path = QFileInfo(_dir.path()).canonicalFilePath();
}

QString FakeLauncherDir::path(const QString& rel) const
{
    return rel.isEmpty() ? _path : _path + QLatin1Char('/') + rel;
}

FakeInstall FakeLauncherDir::install(
    const QString& rel_root, const QByteArray& asar_content, const QByteArray& exe_content) const
{
    return make_fake_install(path(rel_root), asar_content, exe_content);
}

QString FakeLauncherDir::file(const QString& rel, const QByteArray& content) const
{
    return make_file(path(rel), content);
}

QString FakeLauncherDir::folder(const QString& rel) const
{
    return make_folder(path(rel));
}

QString FakeLauncherDir::chain(const QString& rel_base, int levels, const QString& prefix) const
{
    return make_folder_chain(path(rel_base), levels, prefix);
}

} // namespace jov::test
