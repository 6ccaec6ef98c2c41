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

QByteArray nul_joined(const QStringList& items)
{
    QByteArray out;
    for (const QString& s : items)
        out += s.toUtf8() + '\0';
    return out;
}
} // namespace

FakeWineHome::FakeWineHome()
{
    if (_dir.isValid()) {
        _base = QFileInfo(_dir.path()).canonicalFilePath();
        make_folder(home());
        make_folder(proc());
    }
}

platform::WineEnvironment FakeWineHome::environment(const QString& path) const
{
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
    const QByteArray text = "[Desktop Entry]\nName=RSI Launcher\nExec=env WINEPREFIX=\""
        + prefix.toUtf8()
        + "\" wine C:\\\\\\\\ProgramData\\\\\\\\Microsoft\\\\\\\\Windows\\\\\\\\Start\\\\ "
          "Menu\\\\\\\\Programs\\\\\\\\Roberts\\\\ Space\\\\ Industries\\\\\\\\RSI\\\\ "
          "Launcher.lnk\nType=Application\nStartupNotify=true\nIcon=E4B5_RSI Launcher.0\n";
    return make_file(home(QStringLiteral(".local/share/applications/wine/Programs/Roberts Space "
                                         "Industries/RSI Launcher.desktop")),
        text);
}

void FakeWineHome::process(
    int pid, const QStringList& args, const std::optional<QStringList>& env_entries) const
{
    const QString folder = proc() + QLatin1Char('/') + QString::number(pid);
    make_file(folder + QStringLiteral("/cmdline"), nul_joined(args));
    if (env_entries)
        make_file(folder + QStringLiteral("/environ"), nul_joined(*env_entries));
}

} // namespace jov::test
