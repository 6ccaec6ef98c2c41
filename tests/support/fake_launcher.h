// Fake RSI Launcher installs and folder trees on disk, for the tests of recognition, discovery,
// the install worker and the pages.
#pragma once

#include "support/asar_archive.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace jov::test {

// The paths of one fake install, absolute, with Qt's separators.
struct FakeInstall {
    QString root; // holds "RSI Launcher.exe" and resources/app.asar
    QString exe;
    QString asar;
    QString resources;
};

inline const QByteArray FAKE_ASAR_CONTENT = asar_of("original app.asar\n");
inline const QByteArray FAKE_EXE_CONTENT = QByteArrayLiteral("MZ fake RSI Launcher\n");

// A file with the given content; missing folders are made. Its path, or empty on failure.
QString make_file(const QString& path, const QByteArray& content = {});
// A folder and its missing parents. Its path, or empty on failure.
QString make_folder(const QString& path);
// "RSI Launcher.exe" and resources/app.asar below `root` (made as needed). Empty paths when
// something could not be written.
FakeInstall make_fake_install(const QString& root,
    const QByteArray& asar_content = FAKE_ASAR_CONTENT,
    const QByteArray& exe_content = FAKE_EXE_CONTENT);
// A fresh launcher below `root` (whatever was there is removed first) whose own archive is one
// of `size` bytes holding the loopback server's pattern from an offset no build's body holds, and
// is on the disk before this returns, so a clock started afterwards measures no write-back of
// it. Its archive's path, or empty.
QString launcher_with_archive(const QString& root, qint64 size);
// base/<prefix>1/<prefix>2/.../<prefix>N; the deepest folder (base itself for 0 levels).
QString make_folder_chain(
    const QString& base, int levels, const QString& prefix = QStringLiteral("d"));
// `count` empty sub-folders f00000, f00001, ... below base; false when one could not be made.
bool make_empty_folders(const QString& base, int count);
// Names of the sub-folders in the order the file system lists them (the nearby search's
// walk order), without sorting.
QStringList listing_order(const QString& folder);
// The platform's way of writing a path, as recognition returns it.
QString native(const QString& path);

// A temporary folder that is removed with the object. path() is resolved (links followed), so
// it compares equal with the paths recognition returns.
class FakeLauncherDir {
public:
    FakeLauncherDir();
    bool isValid() const { return _dir.isValid() && !_path.isEmpty(); }
    QString path() const { return _path; }
    // path() joined with a relative path.
    QString path(const QString& rel) const;

    FakeInstall install(const QString& rel_root = {},
        const QByteArray& asar_content = FAKE_ASAR_CONTENT,
        const QByteArray& exe_content = FAKE_EXE_CONTENT) const;
    QString file(const QString& rel, const QByteArray& content = {}) const;
    QString folder(const QString& rel) const;
    QString chain(
        const QString& rel_base, int levels, const QString& prefix = QStringLiteral("d")) const;

private:
    QTemporaryDir _dir;
    QString _path;
};

} // namespace jov::test
