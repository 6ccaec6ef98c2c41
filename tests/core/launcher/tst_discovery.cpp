// Automatic discovery on this system: no process list and no registry here, so the shortcut
// strategy carries the tests, over real folders and shortcut files in temp folders.
#include "core/launcher/discovery.h"
#include "core/launcher/wine_launcher.h"
#include "support/fake_launcher.h"
#include "support/fake_wine_home.h"
#include "support/shell_link_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace jov;
using jov::test::FakeLauncherDir;
using jov::test::native;
using jov::test::write_shell_link;

namespace {

const QString PROGRAMS = QStringLiteral("Microsoft/Windows/Start Menu/Programs");
const QString RSI_FOLDER = PROGRAMS + QStringLiteral("/Roberts Space Industries");

// The three variables that lead to the shortcut folders, pointed at temp folders (or unset)
// for one test and put back afterwards.
class ShortcutEnv {
public:
    ShortcutEnv()
    {
        for (const char* name : NAMES)
            _saved.append(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                          : std::nullopt);
        for (const char* name : NAMES)
            qunsetenv(name);
    }
    ~ShortcutEnv()
    {
        for (int i = 0; i < 3; ++i) {
            if (_saved[i])
                qputenv(NAMES[i], *_saved[i]);
            else
                qunsetenv(NAMES[i]);
        }
    }
    ShortcutEnv(const ShortcutEnv&) = delete;
    ShortcutEnv& operator=(const ShortcutEnv&) = delete;

    void set(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }
    // AppData, ProgramData and Profile below the folder.
    void set_all_below(const FakeLauncherDir& dir)
    {
        set("APPDATA", dir.path(QStringLiteral("AppData")));
        set("PROGRAMDATA", dir.path(QStringLiteral("ProgramData")));
        set("USERPROFILE", dir.path(QStringLiteral("Profile")));
    }

private:
    static constexpr const char* NAMES[3] = { "APPDATA", "PROGRAMDATA", "USERPROFILE" };
    QList<std::optional<QByteArray>> _saved;
};

QStringList natives(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out.append(native(p));
    return out;
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void no_process_or_registry_here();
    void shortcut_files_in_walk_order();
    void unset_and_empty_variables_are_skipped();
    void linked_folders_are_not_entered();
    void shortcut_acceptance();
    void shortcut_target_read_data();
    void shortcut_target_read();
    void autofind_reports_the_shortcut_label();
    void autofind_finds_nothing();
};

void TestDiscovery::no_process_or_registry_here()
{
    QVERIFY(discover_from_running_process().isEmpty());
    QVERIFY(discover_from_registry().isEmpty());
}

void TestDiscovery::shortcut_files_in_walk_order()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    ShortcutEnv env;
    env.set_all_below(dir);

    const QString target = dir.install(QStringLiteral("Install")).exe;
    QStringList expected;
    // The Programs folder's own files come before its sub-folders; one sub-folder with
    // shortcuts keeps the order independent of how the file system lists names.
    expected << write_shell_link(
        dir.path(QStringLiteral("AppData/") + PROGRAMS + QStringLiteral("/Star Citizen.LNK")),
        target);
    expected << write_shell_link(
        dir.path(QStringLiteral("AppData/") + RSI_FOLDER + QStringLiteral("/RSI Launcher.lnk")),
        target);
    expected << write_shell_link(
        dir.path(QStringLiteral("AppData/") + RSI_FOLDER + QStringLiteral("/Deeper/rsi tools.lnk")),
        target);
    expected << write_shell_link(dir.path(QStringLiteral("AppData/Desktop/starfield.lnk")), target);
    expected << write_shell_link(
        dir.path(QStringLiteral("ProgramData/") + PROGRAMS + QStringLiteral("/citizen.lnk")),
        target);
    expected << write_shell_link(dir.path(QStringLiteral("Profile/Desktop/Roberts.lnk")), target);
    // Files that fail the name test: no keyword, or not a shortcut.
    write_shell_link(
        dir.path(QStringLiteral("AppData/") + PROGRAMS + QStringLiteral("/Notepad.lnk")), target);
    dir.file(QStringLiteral("AppData/") + PROGRAMS + QStringLiteral("/rsi readme.txt"));
    dir.file(QStringLiteral("Profile/Desktop/rsi.lnk.bak"));
    dir.folder(QStringLiteral("AppData/") + PROGRAMS + QStringLiteral("/Empty"));
    for (const QString& p : expected)
        QVERIFY(!p.isEmpty());

    // The "Roberts Space Industries" folder is a root of its own and lies inside Programs:
    // its shortcuts are listed once.
    QCOMPARE(iter_shortcut_files(), natives(expected));
}

void TestDiscovery::unset_and_empty_variables_are_skipped()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    ShortcutEnv env;
    env.set("PROGRAMDATA", QString()); // set but empty
    env.set("USERPROFILE", dir.path(QStringLiteral("Profile")));
    const QString target = dir.install(QStringLiteral("Install")).exe;
    const QString link
        = write_shell_link(dir.path(QStringLiteral("Profile/Desktop/RSI Launcher.lnk")), target);
    QCOMPARE(iter_shortcut_files(), QStringList { native(link) });
}

void TestDiscovery::linked_folders_are_not_entered()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    ShortcutEnv env;
    env.set("USERPROFILE", dir.path(QStringLiteral("Profile")));
    const QString target = dir.install(QStringLiteral("Install")).exe;
    const QString link
        = write_shell_link(dir.path(QStringLiteral("Profile/Desktop/RSI Launcher.lnk")), target);
    const QString elsewhere
        = write_shell_link(dir.path(QStringLiteral("Elsewhere/rsi other.lnk")), target);
    QVERIFY(!elsewhere.isEmpty());
    // A loop back up the tree and a link to a folder outside it.
    QVERIFY(QFile::link(
        dir.path(QStringLiteral("Profile")), dir.path(QStringLiteral("Profile/Desktop/loop"))));
    QVERIFY(QFile::link(dir.path(QStringLiteral("Elsewhere")),
        dir.path(QStringLiteral("Profile/Desktop/elsewhere"))));
    // A link to a shortcut file is a file like any other.
    QVERIFY(QFile::link(elsewhere, dir.path(QStringLiteral("Profile/Desktop/rsi linked.lnk"))));

    QStringList found = iter_shortcut_files();
    found.sort();
    QStringList expected { native(link),
        native(dir.path(QStringLiteral("Profile/Desktop/rsi linked.lnk"))) };
    expected.sort();
    QCOMPARE(found, expected);
}

void TestDiscovery::shortcut_acceptance()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    ShortcutEnv env;
    env.set_all_below(dir);

    const auto by_target = dir.install(QStringLiteral("ByTarget"));
    const auto by_name = dir.install(QStringLiteral("ByName"));
    const auto other_case = dir.install(QStringLiteral("OtherCase"));
    const auto not_accepted = dir.install(QStringLiteral("NotAccepted"));
    const QString other_case_exe = dir.file(QStringLiteral("OtherCase/RSI LAUNCHER.EXE"));
    const QString notes = dir.file(QStringLiteral("NotAccepted/notes.txt"));
    const QString deleted = dir.file(QStringLiteral("Deleted/RSI Launcher.exe"));

    // One shortcut per folder, so the walk order is fixed.
    QVERIFY(!write_shell_link(
        dir.path(QStringLiteral("AppData/") + PROGRAMS + QStringLiteral("/citizen.lnk")),
        by_target.exe)
                 .isEmpty());
    QVERIFY(!write_shell_link(
        dir.path(QStringLiteral("AppData/") + RSI_FOLDER + QStringLiteral("/Star Citizen.lnk")),
        by_name.asar)
                 .isEmpty());
    QVERIFY(!write_shell_link(dir.path(QStringLiteral("AppData/Desktop/citizen notes.lnk")), notes)
                 .isEmpty());
    QVERIFY(!write_shell_link(
        dir.path(QStringLiteral("ProgramData/") + PROGRAMS + QStringLiteral("/rsi.lnk")), deleted)
                 .isEmpty());
    QVERIFY(!write_shell_link(
        dir.path(QStringLiteral("ProgramData/Desktop/roberts.lnk")), by_target.root)
                 .isEmpty());
    QVERIFY(!write_shell_link(
        dir.path(QStringLiteral("Profile/") + PROGRAMS + QStringLiteral("/citizen tools.lnk")),
        other_case_exe)
                 .isEmpty());
    QVERIFY(QFile::remove(deleted));

    // "citizen" alone is accepted only for a target named "RSI Launcher.exe" in any letter
    // case; a deleted target gives nothing; the same root twice is listed once.
    QCOMPARE(discover_from_shortcuts(),
        (QStringList { native(by_target.root), native(by_name.root), native(other_case.root) }));
}

void TestDiscovery::shortcut_target_read_data()
{
    QTest::addColumn<QByteArray>("bytes"); // {target} stands for the target's path
    QTest::addColumn<bool>("found");
    QTest::newRow("plain") << jov::test::shell_link_to(QStringLiteral("{target}")) << true;
    QTest::newRow("blanks around")
        << jov::test::shell_link_to(QStringLiteral("  {target}\t")) << true;
    QTest::newRow("deleted target")
        << jov::test::shell_link_to(QStringLiteral("{target}.gone")) << false;
    QTest::newRow("not a shortcut") << QByteArrayLiteral("{target}") << false;
    jov::test::ShellLinkFields unterminated;
    unterminated.path = QByteArrayLiteral("{target}");
    unterminated.terminate = false;
    QTest::newRow("no zero byte after the path")
        << jov::test::build_shell_link(unterminated) << false;
    jov::test::ShellLinkFields network;
    network.path = QByteArrayLiteral("{target}");
    network.path_offset = 0;
    QTest::newRow("network location") << jov::test::build_shell_link(network) << false;
}

void TestDiscovery::shortcut_target_read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, found);
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const auto install = dir.install(QStringLiteral("Games/RSI Launcher"));
#ifdef Q_OS_WIN
    // Qt's link on Windows is a shortcut file, not a folder to go through: a ".." alone.
    const QString indirect
        = dir.path(QStringLiteral("Games/RSI Launcher/resources/../RSI Launcher.exe"));
#else
    // Reached through a link and a "..": the result is the resolved path.
    QVERIFY(QFile::link(dir.path(QStringLiteral("Games")), dir.path(QStringLiteral("GamesLink"))));
    const QString indirect
        = dir.path(QStringLiteral("GamesLink/RSI Launcher/resources/../RSI Launcher.exe"));
#endif
    const QByteArray placeholder = QByteArrayLiteral("{target}");
    const QByteArray path = indirect.toUtf8();
    QByteArray content = bytes;
    content.replace(placeholder, path);
    const QString shortcut = dir.file(QStringLiteral("RSI Launcher.lnk"), content);

    const std::optional<QString> target = read_lnk_target(shortcut);
    QCOMPARE(target.has_value(), found);
    if (found)
        QCOMPARE(*target, native(install.exe));
    QVERIFY(!read_lnk_target(dir.path(QStringLiteral("missing.lnk"))).has_value());
}

void TestDiscovery::autofind_reports_the_shortcut_label()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    ShortcutEnv env;
    env.set("APPDATA", dir.path(QStringLiteral("AppData")));
    env.set("USERPROFILE", dir.path(QStringLiteral("Profile")));
    const auto first = dir.install(QStringLiteral("First"));
    const auto second = dir.install(QStringLiteral("Second"));
    write_shell_link(
        dir.path(QStringLiteral("AppData/") + RSI_FOLDER + QStringLiteral("/RSI Launcher.lnk")),
        first.exe);
    write_shell_link(dir.path(QStringLiteral("Profile/Desktop/RSI Launcher.lnk")), second.exe);

    const std::optional<AsarMatch> found = autofind_rsi_app_asar();
    QVERIFY(found.has_value());
    QCOMPARE(found->asar_path, native(first.asar));
    QCOMPARE(found->label, QStringLiteral("Start menu shortcut"));
}

void TestDiscovery::autofind_finds_nothing()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    ShortcutEnv env;
    env.set("APPDATA", dir.path(QStringLiteral("AppData")));
    // A shortcut whose name fits but whose target is no install.
    const QString stray = dir.file(QStringLiteral("Stray/RSI Launcher.exe"));
    write_shell_link(
        dir.path(QStringLiteral("AppData/") + RSI_FOLDER + QStringLiteral("/RSI Launcher.lnk")),
        stray);
    // Nor does this machine's own home folder or /proc take part.
    const jov::test::FakeWineHome wine_home;
    set_wine_environment_override(wine_home.environment());
    const auto restore = qScopeGuard([] { set_wine_environment_override(std::nullopt); });
    QVERIFY(!autofind_rsi_app_asar().has_value());
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
