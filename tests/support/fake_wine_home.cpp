/*
 * Builds a home folder and a process tree out of ordinary files below one temporary folder, so
 * that code looking for Wine prefixes can be pointed at them. The constructor resolves that folder
 * and makes the home and proc folders, and environment() hands out the same places as search
 * settings. The other methods derive their targets from these or from a path they are given, and
 * those that need a prefix go through prefix(). A prefix path returned by one method can be passed
 * on to launcher() or desktop_entry(). The free functions produce and read back raw formats: a
 * recording shell script and one binary Steam shortcut.
 */
#include "support/fake_wine_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace jov::test {

namespace {
std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Every item gets its own NUL, the last one too, as Linux writes cmdline and environ: "a", "b"
// become the four bytes a, NUL, b, NUL. An empty list gives empty content.
QByteArray nul_joined(const QStringList& items)
{
    QByteArray out;
    for (const QString& s : items)
        out += s.toUtf8() + '\0';
    return out;
}
} // namespace

QString recording_program(const QString& path, const QString& record)
{
    const QByteArray r = QFile::encodeName(record);
    // printf, not echo: the shell's echo would read the backslashes of Windows paths.
    QByteArray script = "#!/bin/sh\n{ printf 'program=%s\\n' \"$0\"\n"
                        "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n";
    // For WINEPREFIX this yields printf 'WINEPREFIX=%s\n' "${WINEPREFIX-<unset>}". The dash has no
    // colon, so a variable that is set but empty prints as empty and not as <unset>.
    for (const char* name :
        { "WINEPREFIX", "STEAM_COMPAT_DATA_PATH", "STEAM_COMPAT_CLIENT_INSTALL_PATH" })
        script += QByteArray("printf '") + name + "=%s\\n' \"${" + name + "-<unset>}\"\n";
    // The record is written under a .tmp name and then moved, so a test polling for it finds
    // either no file or a complete one. The path stands in single quotes in the script and must
    // not contain one.
    script
        += "printf 'cwd=%s\\n' \"$(pwd)\"; } > '" + r + ".tmp' && mv '" + r + ".tmp' '" + r + "'\n";
    const QString made = make_file(path, script);
    QFile::setPermissions(made, QFile::permissions(made) | QFile::ExeOwner | QFile::ExeUser);
    return made;
}

QStringList recorded_lines(const QString& record)
{
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns only the fields of one entry; steam_shortcuts() adds the index in front and the closing
// byte. Byte 02 starts an integer field, 01 a text field and 00 a nested map, while 08 closes a
// map. NULs are appended as single characters because a QByteArray built from a literal stops at
// its first NUL.
QByteArray steam_shortcut(
    std::optional<quint32> appid, const QByteArray& name, const QByteArray& exe)
{
    QByteArray out;
    if (appid) {
        out += '\x02';
        out += QByteArray("appid") + '\0';
        // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            out += char((*appid >> (8 * i)) & 0xFF);
    }
    const auto text = [&out](const QByteArray& key, const QByteArray& value) {
        out += '\x01' + key + '\0' + value + '\0';
    };
    text("AppName", name);
    text("Exe", '"' + exe + '"');
    text("StartDir", "\"/\"");
    text("icon", "");
    text("LaunchOptions", "");
    out += '\x02' + QByteArray("IsHidden") + '\0' + QByteArray(4, '\0');
    // Tags are a nested map.
    out += '\x00' + QByteArray("tags") + '\0' + '\x01' + QByteArray("0") + '\0'
        + QByteArray("Games") + '\0' + '\x08';
    return out;
}

FakeWineHome::FakeWineHome()
{
    // canonicalFilePath() resolves links, so paths built from _base compare equal with resolved
    // ones. Without a temporary folder _base stays empty, which isValid() reports.
    if (_dir.isValid()) {
        _base = QFileInfo(_dir.path()).canonicalFilePath();
        make_folder(home());
        make_folder(proc());
    }
}

platform::WineEnvironment FakeWineHome::environment(const QString& path) const
{
    // The config and data folders are only named here; they come into being when a helper writes a
    // file or makes a prefix below them.
    platform::WineEnvironment env;
    env.home = local(home());
    env.config_home = local(home(QStringLiteral(".config")));
    env.data_home = local(home(QStringLiteral(".local/share")));
    env.proc_root = local(proc());
    env.path = local(path);
    return env;
}

QString FakeWineHome::prefix(const QString& path) const
{
    make_folder(path + QStringLiteral("/drive_c/Program Files"));
    make_folder(path + QStringLiteral("/dosdevices"));
    // The link text is relative to dosdevices, so it leads to this prefix's own drive_c by
    // whatever path the prefix is reached.
    QFile::link(QStringLiteral("../drive_c"), path + QStringLiteral("/dosdevices/c:"));
    return QFileInfo(path).canonicalFilePath();
}

FakeInstall FakeWineHome::launcher(
    const QString& prefix, const QString& rel, const QByteArray& exe) const
{
    return make_fake_install(prefix + QLatin1Char('/') + rel, FAKE_ASAR_CONTENT, exe);
}

void FakeWineHome::winedir_conf(const QByteArray& text) const
{
    make_file(home(QStringLiteral(".config/starcitizen-lug/winedir.conf")), text);
}

void FakeWineHome::lutris_game(const QString& file_name, const QByteArray& yml) const
{
    make_file(home(QStringLiteral(".config/lutris/games/")) + file_name, yml);
}

QString FakeWineHome::bottle(const QString& name) const
{
    return prefix(home(QStringLiteral(".local/share/bottles/bottles/")) + name);
}

void FakeWineHome::steam_libraries(const QStringList& libraries) const
{
    // Only the list is written; the library folders themselves are not made here. Keys count from
    // "0", and paths go in unescaped.
    QByteArray vdf("\"libraryfolders\"\n{\n");
    for (qsizetype i = 0; i < libraries.size(); ++i) {
        vdf += "\t\"" + QByteArray::number(i) + "\"\n\t{\n\t\t\"path\"\t\t\""
            + libraries[i].toUtf8() + "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
    }
    vdf += "}\n";
    make_file(home(QStringLiteral(".steam/steam/steamapps/libraryfolders.vdf")), vdf);
}

QString FakeWineHome::proton_prefix(const QString& library, const QString& app_id) const
{
    return prefix(
        library + QStringLiteral("/steamapps/compatdata/") + app_id + QStringLiteral("/pfx"));
}

QString FakeWineHome::desktop_entry(const QString& prefix) const
{
    // Two layers of escaping apply in an Exec line, each halving the backslashes. Eight in this
    // source are four in the file and one in the final argument; the four before a space end up as
    // a plain space.
    const QByteArray text = "[Desktop Entry]\nName=RSI Launcher\nExec=env WINEPREFIX=\""
        + prefix.toUtf8()
        + "\" wine C:\\\\\\\\ProgramData\\\\\\\\Microsoft\\\\\\\\Windows\\\\\\\\Start\\\\ "
          "Menu\\\\\\\\Programs\\\\\\\\Roberts\\\\ Space\\\\ Industries\\\\\\\\RSI\\\\ "
          "Launcher.lnk\nType=Application\nStartupNotify=true\nIcon=E4B5_RSI Launcher.0\n";
    return make_file(home(QStringLiteral(".local/share/applications/wine/Programs/Roberts Space "
                                         "Industries/RSI Launcher.desktop")),
        text);
}

QString FakeWineHome::bottle_elsewhere(const QString& name, const QString& path) const
{
    // Both yml files carry the path as given, while the returned one is resolved by prefix().
    const QString bottle = prefix(path);
    make_file(bottle + QStringLiteral("/bottle.yml"),
        "Arch: win64\nName: " + name.toUtf8() + "\nPath: " + path.toUtf8()
            + "\nCustom_Path: true\n");
    make_file(home(QStringLiteral(".local/share/bottles/bottles/")) + name
            + QStringLiteral("/placeholder.yml"),
        "Path: " + path.toUtf8() + "\n");
    return bottle;
}

void FakeWineHome::steam_shortcuts(
    const QString& steam_root, const QList<QByteArray>& shortcuts) const
{
    // The list is a map named "shortcuts" whose entries are maps named "0", "1" and so on. The two
    // closing bytes at the end finish that map and the outermost one, also when the list is empty.
    QByteArray vdf = '\x00' + QByteArray("shortcuts") + '\0';
    for (qsizetype i = 0; i < shortcuts.size(); ++i)
        vdf += '\x00' + QByteArray::number(i) + '\0' + shortcuts[i] + '\x08';
    vdf += QByteArray("\x08\x08");
    make_file(steam_root + QStringLiteral("/userdata/123456789/config/shortcuts.vdf"), vdf);
}

void FakeWineHome::process(
    int pid, const QStringList& args, const std::optional<QStringList>& env_entries) const
{
    const QString folder = proc() + QLatin1Char('/') + QString::number(pid);
    make_file(folder + QStringLiteral("/cmdline"), nul_joined(args));
    // An empty list still writes an empty environ file; only an absent value leaves the file out.
    if (env_entries)
        make_file(folder + QStringLiteral("/environ"), nul_joined(*env_entries));
}

} // namespace jov::test
