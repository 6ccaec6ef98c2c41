// A fake home folder with Wine prefixes and the files Linux tools keep about them (the helper
// script's winedir.conf, Lutris game files, bottles, Steam libraries, Wine's desktop entries),
// plus a fake /proc, for the Wine discovery, process check and start tests.
#pragma once

#include "support/fake_launcher.h"

#include "platform/wine/wine_discovery.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace jov::test {

inline const QString WINE_LAUNCHER_REL
    = QStringLiteral("drive_c/Program Files/Roberts Space Industries/RSI Launcher");

// A stand-in program: a shell script that writes its own path ("program=…"), its arguments
// ("arg=…"), the Wine and Steam
// variables it got ("NAME=value", "<unset>" when absent) and its folder ("cwd=…") to `record`,
// one per line, then leaves. Made executable; its path.
QString recording_program(const QString& path, const QString& record);
// What a recording program wrote, line by line (empty until it has run).
QStringList recorded_lines(const QString& record);

// One non-Steam shortcut as Steam writes it into shortcuts.vdf: its app id (none: a file from
// before Steam wrote one), name and target (Steam keeps the target in double quotes).
QByteArray steam_shortcut(
    std::optional<quint32> appid, const QByteArray& name, const QByteArray& exe);

class FakeWineHome {
public:
    FakeWineHome();
    bool isValid() const { return _dir.isValid() && !_base.isEmpty(); }
    // The folder that holds home/, proc/ and anything outside the home (other disks).
    QString base() const { return _base; }
    QString home() const { return _base + QStringLiteral("/home"); }
    QString home(const QString& rel) const { return home() + QLatin1Char('/') + rel; }
    QString proc() const { return _base + QStringLiteral("/proc"); }

    // HOME, XDG folders under it, the fake /proc, and `path` as PATH.
    platform::WineEnvironment environment(const QString& path = {}) const;

    // A prefix (drive_c and dosdevices/c: made) at an absolute path; the path.
    QString prefix(const QString& path) const;
    // A launcher in `prefix` at `rel` (default: the usual folder); `exe` is RSI Launcher.exe.
    FakeInstall launcher(const QString& prefix, const QString& rel = WINE_LAUNCHER_REL,
        const QByteArray& exe = FAKE_EXE_CONTENT) const;

    void winedir_conf(const QByteArray& text) const;
    void lutris_game(const QString& file_name, const QByteArray& yml) const;
    // Bottles keeps one prefix per folder below its bottles folder; the bottle's path.
    QString bottle(const QString& name) const;
    // ~/.steam/steam with a libraryfolders.vdf listing `libraries`; the compatdata prefix
    // `app_id` of `library` made; its path.
    void steam_libraries(const QStringList& libraries) const;
    QString proton_prefix(const QString& library, const QString& app_id) const;
    // Wine's menu entry for the launcher, starting it in `prefix` through `env` and `wine`.
    QString desktop_entry(const QString& prefix) const;
    // A fake process in the fake /proc: its command line arguments and environment entries
    // (nothing: no environ file, as for a process of another user).
    void process(
        int pid, const QStringList& args, const std::optional<QStringList>& env_entries) const;

    // A bottle kept where the player chose: the bottle at `path` (with its bottle.yml) and the
    // placeholder.yml in Bottles' folder that points at it; the bottle's path.
    QString bottle_elsewhere(const QString& name, const QString& path) const;
    // The binary shortcuts.vdf of a Steam user below `steam_root`; each shortcut as written by
    // steam_shortcut().
    void steam_shortcuts(const QString& steam_root, const QList<QByteArray>& shortcuts) const;

private:
    QTemporaryDir _dir;
    QString _base;
};

} // namespace jov::test
