// Finding, watching and starting a launcher in Wine prefixes, against a fake home folder, a
// fake /proc, a real process that carries the launcher's name, and a fake `wine` on PATH.
#include "platform/files/tree_search.h"
#include "platform/processes/process_start.h"
#include "platform/wine/wine_discovery.h"

#include "support/fake_wine_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <unistd.h>

using namespace jov::platform;
using namespace jov::test;

namespace {

// Builds Wine prefixes, game files and process entries in a temporary home, then checks which
// prefixes are listed, which launcher is found there, whether it runs and how it would be started.
// The functions under test get their surroundings from a WineEnvironment, so most tests see a
// made-up home and process folder; one switches to the real /proc. Recognition of an install is
// passed in as callbacks. Paths cross between QString and std::string through the two converters
// at the top, which keep the file system's encoding.
std::string local(const QString& p)
{
    return QFile::encodeName(p).toStdString();
}

QString qt(const std::string& s)
{
    return QFile::decodeName(QByteArray::fromStdString(s));
}

// Both files are needed. Deleting the archive alone therefore makes an install invisible, which
// the test of the source order uses to move on to the next source.
bool is_root(const std::string& folder)
{
    return QFileInfo(qt(folder) + QStringLiteral("/RSI Launcher.exe")).isFile()
        && QFileInfo(qt(folder) + QStringLiteral("/resources/app.asar")).isFile();
}

// Recognition as this platform layer expects it from the program: a folder holding the
// executable and the archive, or the executable itself; the nearby search with its limits.
RecognitionRules simple_rules()
{
    RecognitionRules r;
    r.root_from_path = [](const std::string& p) -> std::optional<std::string> {
        QFileInfo info(qt(p));
        // A folder is resolved itself, a file is replaced by the folder that holds it, so the
        // executable and its folder lead to the same root. The canonical calls return an empty
        // string for a path that does not exist, which is why emptiness is tested next.
        const QString folder = info.isDir() ? info.canonicalFilePath() : info.canonicalPath();
        if (folder.isEmpty() || !is_root(local(folder)))
            return std::nullopt;
        return local(folder);
    };
    r.app_asar_from_root = [](const std::string& root) -> std::optional<std::string> {
        const QString asar = qt(root) + QStringLiteral("/resources/app.asar");
        return QFileInfo(asar).isFile() ? std::optional(local(asar)) : std::nullopt;
    };
    r.app_asar_near = [](const std::string& start) -> std::optional<std::string> {
        TreeSearch s;
        s.start = start;
        s.folder_name = "resources";
        s.file_name = "app.asar";
        // The candidate is the archive, such as X/resources/app.asar. Its folder plus "/.." is X,
        // which must also hold the executable, so an archive of the same name in another program
        // is passed over.
        const std::string found = find_in_tree(s, [](const std::string& candidate) {
            return is_root(
                local(QFileInfo(qt(candidate)).dir().absolutePath() + QStringLiteral("/..")));
        });
        return found.empty() ? std::nullopt : std::optional(found);
    };
    return r;
}

// Turns each candidate into one line of source and prefix, so a single list comparison checks the
// content, the order and the absence of extras, and a failure prints readable text.
QStringList sources(const std::vector<WinePrefixCandidate>& list)
{
    QStringList out;
    for (const auto& c : list)
        out.append(QString::fromLatin1(c.source) + QLatin1Char(' ') + qt(c.prefix));
    return out;
}

QString source_line(const char* source, const QString& prefix)
{
    return QString::fromLatin1(source) + QLatin1Char(' ') + prefix;
}

// The version at the end matters to the launch plans: it is the name of the runner folder in which
// the fake wine is placed there. Changing it here alone would break those rows.
QByteArray lutris_yml(const QString& prefix)
{
    return "game:\n  exe: " + prefix.toUtf8() + "/" + WINE_LAUNCHER_REL.toUtf8()
        + "/RSI Launcher.exe\n  prefix: " + prefix.toUtf8()
        + "\nname: Star Citizen\nrunner: wine\nwine:\n  version: lutris-GE-Proton8-26-x86_64\n";
}

// A script that writes its arguments, WINEPREFIX and its folder to `record`, one per line.
QString fake_wine(const QString& path, const QString& record)
{
    // The output goes to a temporary name and is then renamed. The waiting test looks just for the
    // existence of `record`, so the file must not appear before its last line has been written.
    const QByteArray script = "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg=$a\"; done; echo "
                              "\"WINEPREFIX=$WINEPREFIX\"; "
                              "echo \"cwd=$(pwd)\"; } > '"
        + QFile::encodeName(record) + ".tmp' && mv '" + QFile::encodeName(record) + ".tmp' '"
        + QFile::encodeName(record) + "'\n";
    const QString made = make_file(path, script);
    // A new file is not executable by itself, and without these bits it could not be started as a
    // program.
    QFile::setPermissions(made, QFile::permissions(made) | QFile::ExeOwner | QFile::ExeUser);
    return made;
}

// A missing record gives an empty list, so a comparison with the expected lines fails instead of
// stopping the program.
QStringList record_lines(const QString& record)
{
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestWineDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
#ifdef Q_OS_WIN
    // Skipping in initTestCase skips the test functions of the whole class, not just one of them.
    void initTestCase()
    {
        QSKIP("Wine prefixes are looked into from the Linux side; on Windows there are none");
    }
#endif
    void every_source_in_order();
    void the_first_source_with_a_launcher_answers();
    void running_launcher_comes_first();
    void proc_answers_data();
    void proc_answers();
    void real_process_with_the_launcher_name();
    void prefix_of_paths();
    void launch_plans_data();
    void launch_plans();
    void fake_wine_is_started_detached();
    void each_source_has_its_own_budget();
    void prefix_of_a_linked_launcher_folder();
    void processes_that_never_block();
    void flatpak_steam_paths_are_mapped_back();
};

// Gives each source except the running one a prefix and adds entries that must be ignored. The
// expected order differs from the order in which things are created here, so it cannot come about
// by accident.
void TestWineDiscovery::every_source_in_order()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString lug = fake.prefix(fake.home(QStringLiteral("Games/lug-sc")));
    // The recorded path ends in a newline, which must not become part of the prefix.
    fake.winedir_conf(lug.toUtf8() + "\n");
    const QString lutris = fake.prefix(fake.home(QStringLiteral("Games/lutris sc")));
    fake.lutris_game(QStringLiteral("star-citizen-1.yml"), lutris_yml(lutris));
    // Broken game files: no prefix, a relative one, one that does not exist, a duplicate
    // written with "~".
    fake.lutris_game(QStringLiteral("a-broken.yml"), "game:\n  exe: /x\n");
    // A relative path is refused even though a folder of that name exists below the home: it would
    // depend on the current folder of the program.
    fake.lutris_game(QStringLiteral("b-relative.yml"), "game:\n  prefix: Games/lutris sc\n");
    fake.lutris_game(QStringLiteral("c-missing.yml"), "game:\n  prefix: /nowhere/at/all\n");
    // After "~" is expanded this is the prefix that star-citizen-1.yml names as well, so it
    // appears just once in the expected list.
    fake.lutris_game(QStringLiteral("d-tilde.yml"), "game:\n  prefix: ~/Games/lutris sc\n");
    const QString bottle = fake.bottle(QStringLiteral("star-citizen"));
    // A link loop and a second name for the same bottle in the bottles folder.
    const QString bottles = fake.home(QStringLiteral(".local/share/bottles/bottles"));
    // The link points to itself and cannot be resolved. The alias made next does resolve, but to a
    // bottle already listed, so it must not add a second line.
    QVERIFY(QFile::link(bottles + QStringLiteral("/loop"), bottles + QStringLiteral("/loop")));
    QVERIFY(QFile::link(bottle, bottles + QStringLiteral("/zz-alias")));
    const QString library = make_folder(fake.base() + QStringLiteral("/disk2/SteamLibrary"));
    // Two libraries are registered, but only the one on the other disk gets a Proton prefix, so
    // the library list has to be followed beyond the home.
    fake.steam_libraries({ fake.home(QStringLiteral(".local/share/Steam")), library });
    const QString proton = fake.proton_prefix(library, QStringLiteral("3912345678"));
    const QString desktop = fake.prefix(fake.home(QStringLiteral("wine-desktop")));
    fake.desktop_entry(desktop);
    const QString usual = fake.prefix(fake.home(QStringLiteral(".wine")));
    // Flatpak Lutris's game file, and a bottle kept on another disk.
    const QString flatpak_lutris = fake.prefix(fake.home(QStringLiteral("Games/flatpak sc")));
    make_file(fake.home(QStringLiteral(
                  ".var/app/net.lutris.Lutris/data/lutris/games/star-citizen-2.yml")),
        lutris_yml(flatpak_lutris));
    const QString elsewhere = fake.bottle_elsewhere(QStringLiteral("sc-elsewhere"),
        fake.base() + QStringLiteral("/disk3/Bottles/sc-elsewhere"));

    // The recorded places first, Steam's many Proton prefixes last.
    const QStringList expected { source_line(WINE_SOURCE_LUG, lug),
        source_line(WINE_SOURCE_LUTRIS, lutris), source_line(WINE_SOURCE_LUTRIS, flatpak_lutris),
        source_line(WINE_SOURCE_BOTTLES, elsewhere), source_line(WINE_SOURCE_BOTTLES, bottle),
        source_line(WINE_SOURCE_DESKTOP, desktop), source_line(WINE_SOURCE_USUAL, usual),
        source_line(WINE_SOURCE_STEAM, proton) };
    QCOMPARE(sources(wine_prefix_candidates(fake.environment())), expected);
    // No launcher anywhere: nothing found.
    QCOMPARE(autofind_wine_app_asar(simple_rules(), fake.environment()).has_value(), false);
}

void TestWineDiscovery::the_first_source_with_a_launcher_answers()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString lug = fake.prefix(fake.home(QStringLiteral("Games/star-citizen-lug")));
    // This prefix comes first in the order but never gets a launcher. The search has to pass over
    // it and not stop at the first prefix it meets.
    fake.winedir_conf(lug.toUtf8());
    const QString lutris = fake.prefix(fake.home(QStringLiteral("Games/lutris")));
    fake.lutris_game(QStringLiteral("sc.yml"), lutris_yml(lutris));
    const QString bottle = fake.bottle(QStringLiteral("sc"));
    const QString library = make_folder(fake.base() + QStringLiteral("/disk2/lib"));
    fake.steam_libraries({ library });
    const QString proton = fake.proton_prefix(library, QStringLiteral("3000000001"));
    const QString desktop = fake.prefix(fake.home(QStringLiteral("desk")));
    fake.desktop_entry(desktop);
    const QString usual = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));

    // Each source gets a launcher; the bottle's sits in another folder, found by the nearby
    // search, and its Program Files holds a link back up (never followed in a loop).
    const FakeInstall in_lutris = fake.launcher(lutris);
    const FakeInstall in_bottle
        = fake.launcher(bottle, QStringLiteral("drive_c/Program Files/Games/CIG/RSI Launcher"));
    // The link leads from inside Program Files back to the bottle's root, so a search that
    // followed links would come round to the same folders again.
    QVERIFY(QFile::link(bottle, bottle + QStringLiteral("/drive_c/Program Files/up")));
    const FakeInstall in_proton = fake.launcher(proton);
    const FakeInstall in_desktop = fake.launcher(desktop);
    const FakeInstall in_usual = fake.launcher(usual);

    // Lists the installs in the order in which they are expected to answer. Each round checks the
    // current one and then deletes its archive, so the next row can answer only if the one before
    // is really no longer accepted.
    const struct {
        FakeInstall install;
        const char* source;
        QString prefix;
    } order[] = { { in_lutris, WINE_SOURCE_LUTRIS, lutris },
        { in_bottle, WINE_SOURCE_BOTTLES, bottle }, { in_desktop, WINE_SOURCE_DESKTOP, desktop },
        { in_usual, WINE_SOURCE_USUAL, usual }, { in_proton, WINE_SOURCE_STEAM, proton } };
    for (const auto& step : order) {
        QVERIFY(!step.install.asar.isEmpty());
        const auto found = autofind_wine_app_asar(simple_rules(), fake.environment());
        QVERIFY2(found, step.source);
        QCOMPARE(qt(found->app_asar), step.install.asar);
        QCOMPARE(qt(found->prefix), step.prefix);
        QCOMPARE(
            qt(found->label), QStringLiteral("found in ") + source_line(step.source, step.prefix));
        // Gone: the next source answers.
        QVERIFY(QFile::remove(step.install.asar));
    }
    // After the last archive is gone the executables are still there, and they alone do not make
    // an install.
    QCOMPARE(autofind_wine_app_asar(simple_rules(), fake.environment()).has_value(), false);
}

void TestWineDiscovery::running_launcher_comes_first()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString lutris = fake.prefix(fake.home(QStringLiteral("Games/lutris")));
    fake.lutris_game(QStringLiteral("sc.yml"), lutris_yml(lutris));
    fake.launcher(lutris);
    const QString running = fake.prefix(fake.base() + QStringLiteral("/other disk/sc prefix"));
    const FakeInstall install = fake.launcher(running, QStringLiteral("drive_c/RSI/RSI Launcher"));
    // A Wine process that is not the launcher, with a lower number than the real one. It must not
    // be taken for it or end the search.
    fake.process(100, { QStringLiteral("/usr/bin/wineserver") }, QStringList {});
    // The prefix lies outside the home and in no recorded source, so its environment is what
    // reveals it. It has to win over the Lutris prefix, which holds a launcher too.
    fake.process(4242,
        { QStringLiteral("C:\\RSI\\RSI Launcher\\RSI Launcher.exe"), QStringLiteral("--type=gpu") },
        QStringList {
            QStringLiteral("HOME=") + fake.home(), QStringLiteral("WINEPREFIX=") + running });

    const auto found = autofind_wine_app_asar(simple_rules(), fake.environment());
    QVERIFY(found);
    QCOMPARE(qt(found->app_asar), install.asar);
    QCOMPARE(
        qt(found->label), QStringLiteral("found in ") + source_line(WINE_SOURCE_RUNNING, running));
}

void TestWineDiscovery::proc_answers_data()
{
    QTest::addColumn<QString>("cmdline"); // arguments joined by '|'; empty: no process
    QTest::addColumn<QString>("env_entries"); // entries joined by '|'; "-": no environ file
    QTest::addColumn<bool>("proc_exists");
    QTest::addColumn<int>("asked"); // install in 0: my prefix, 1: another, 2: any, 3: no prefix
    QTest::addColumn<int>("expected"); // RunState

    // The states are carried through the table as int, so the enum needs no registration as a Qt
    // column type.
    const int running = int(RunState::running);
    const int not_running = int(RunState::not_running);
    const int unknown = int(RunState::unknown);
    const QString exe = QStringLiteral(
        "C:\\Program Files\\Roberts Space Industries\\RSI Launcher\\RSI Launcher.exe");
    QTest::newRow("in my prefix") << exe << "WINEPREFIX=<mine>" << true << 0 << running;
    // The launcher does run, but the question is about an install in another prefix, so the answer
    // is not_running and not unknown.
    QTest::newRow("in another prefix") << exe << "WINEPREFIX=<mine>" << true << 1 << not_running;
    QTest::newRow("any prefix asked") << exe << "WINEPREFIX=<mine>" << true << 2 << running;
    // Another user's process, or one whose environment is closed to us: no prefix of ours.
    QTest::newRow("environment unreadable") << exe << "-" << true << 0 << not_running;
    QTest::newRow("environment unreadable, any launcher") << exe << "-" << true << 2 << running;
    // The file's name among the arguments is not enough: `tail` reads the file, it does not run
    // it. The row of `wine start /unix` shows the opposite, where the name is also a later
    // argument but the program is Wine.
    QTest::newRow("only names the file: tail -f")
        << "tail|-f|<mine>/drive_c/Program Files/Roberts Space Industries/RSI Launcher/RSI "
           "Launcher.exe"
        << "WINEPREFIX=<mine>" << true << 0 << not_running;
    QTest::newRow("only names the file: an installer's --path")
        << "/usr/bin/jov-cli|install|--path|<mine>/drive_c/RSI Launcher.exe"
        << "WINEPREFIX=<mine>" << true << 2 << not_running;
    QTest::newRow("wine start /unix") << "/usr/bin/wine|start|/unix|<mine>/drive_c/RSI Launcher.exe"
                                      << "WINEPREFIX=<mine>" << true << 0 << running;
    // No WINEPREFIX is given here. The prefix is the "pfx" folder below the compat folder, so
    // <compat> must be replaced by the parent of the prefix.
    QTest::newRow("Proton's parent, prefix from its compat folder")
        << "/steam/proton|waitforexitandrun|C:\\x\\RSI Launcher.exe"
        << "STEAM_COMPAT_DATA_PATH=<compat>" << true << 0 << running;
    // Without WINEPREFIX the process belongs to the default prefix of its own home, /x, and that
    // is not the one asked about.
    QTest::newRow("default prefix") << exe << "HOME=/x" << true << 0 << not_running;
    QTest::newRow("name in other case, Linux path") << "wine|/games/rsi launcher.EXE"
                                                    << "WINEPREFIX=<mine>" << true << 0 << running;
    QTest::newRow("other Windows program") << "C:\\windows\\system32\\explorer.exe"
                                           << "WINEPREFIX=<mine>" << true << 0 << not_running;
    QTest::newRow("name inside a longer one") << "C:\\RSI Launcher.exe.bak"
                                              << "WINEPREFIX=<mine>" << true << 0 << not_running;
    // An install outside any prefix cannot be matched by prefix, so the path of the executable
    // itself decides. The next row runs a different executable and must not count.
    QTest::newRow("install outside a prefix, its exe runs") << "wine|<plain>/RSI Launcher.exe"
                                                            << "HOME=/x" << true << 3 << running;
    QTest::newRow("install outside a prefix, another runs")
        << exe << "WINEPREFIX=<mine>" << true << 3 << not_running;
    // An empty process folder says nothing about the launcher, so the answer is unknown. The rows
    // with a command line also get a process 1, which makes their process list look like one that
    // can be believed.
    QTest::newRow("no processes at all") << QString() << QString() << true << 0 << unknown;
    QTest::newRow("no /proc") << exe << "WINEPREFIX=<mine>" << false << 0 << unknown;
}

void TestWineDiscovery::proc_answers()
{
    QFETCH(QString, cmdline);
    QFETCH(QString, env_entries);
    QFETCH(bool, proc_exists);
    QFETCH(int, asked);
    QFETCH(int, expected);
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    // Laid out like a Proton prefix, so its compat folder can name it too.
    const QString mine = fake.prefix(fake.home(QStringLiteral("Games/star-citizen/pfx")));
    const QString other = fake.prefix(fake.home(QStringLiteral("Games/other")));
    const FakeInstall in_mine = fake.launcher(mine);
    const FakeInstall in_other = fake.launcher(other);
    const FakeInstall plain = make_fake_install(fake.base() + QStringLiteral("/plain"));
    if (!cmdline.isEmpty()) {
        fake.process(1, { QStringLiteral("/sbin/init") }, QStringList {});
        // The placeholders are replaced first and the text is split at '|' afterwards. The QString
        // copies are needed because replace() changes the string in place. A missing environment
        // is passed as nullopt, which differs from an empty one.
        fake.process(31337,
            QString(cmdline)
                .replace(QStringLiteral("<plain>"), plain.root)
                .replace(QStringLiteral("<mine>"), mine)
                .split(QLatin1Char('|')),
            env_entries == QStringLiteral("-")
                ? std::nullopt
                : std::optional(QString(env_entries)
                                    .replace(QStringLiteral("<mine>"), mine)
                                    .replace(QStringLiteral("<compat>"), QFileInfo(mine).path())
                                    .split(QLatin1Char('|'))));
    }
    // Removed after the processes were written, so the row differs from a normal one just by the
    // missing folder.
    if (!proc_exists)
        QVERIFY(QDir(fake.proc()).removeRecursively());
    // The question is asked with the root folder in one case and with the archive in another, so
    // both kinds of path have to lead to the prefix. The empty string asks about any launcher.
    const QString install = asked == 0 ? in_mine.root
        : asked == 1                   ? in_other.asar
        : asked == 3                   ? plain.root
                                       : QString();
    QCOMPARE(int(wine_launcher_state(fake.environment(), local(install))), expected);
}

void TestWineDiscovery::real_process_with_the_launcher_name()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const QString other = fake.prefix(fake.home(QStringLiteral("Games/other")));
    const FakeInstall install = fake.launcher(prefix);
    WineEnvironment env = fake.environment();
    // Processes now come from the real system, while the home and its prefixes stay the fake ones.
    env.proc_root = "/proc";
    const FakeInstall elsewhere = fake.launcher(other);
    // Checked before the process starts, so that the later running answer can only come from the
    // process started here.
    QCOMPARE(wine_launcher_state(env, local(install.root)), RunState::not_running);

    // A real process whose command line is what Wine gives the launcher: its Windows path.
    QProcess process;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("WINEPREFIX"), prefix);
    process.setProcessEnvironment(penv);
    // The last argument becomes $0 of the bash script, and `exec -a` hands it to sleep as its own
    // name. As exec keeps the process number, the pid stays valid, and the 60 seconds limit how
    // long the process stays behind if the test stops early.
    process.start(QStringLiteral("/bin/bash"),
        { QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" sleep 60"),
            QStringLiteral(
                "C:\\Program Files\\Roberts Space Industries\\RSI Launcher\\RSI Launcher.exe") });
    QVERIFY(process.waitForStarted(5000));
    const int pid = int(process.processId());
    // The real /proc may hold other processes that match, so the list is searched for the one
    // started here.
    const auto mine = [&]() -> std::optional<WineLauncherProcess> {
        for (const WineLauncherProcess& p : wine_launcher_processes(env, nullptr)) {
            if (p.pid == pid)
                return p;
        }
        return std::nullopt;
    };
    // Until bash has exec'd, its own command line names the launcher too, and the exec
    // briefly leaves /proc/<pid>/cmdline empty: wait for the final one.
    const auto exec_done = [pid] {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return f.open(QIODevice::ReadOnly) && f.readAll().startsWith("C:\\");
    };
    QTRY_VERIFY_WITH_TIMEOUT(exec_done(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(mine().has_value(), 5000);
    QCOMPARE(mine()->prefix, std::optional(local(prefix)));
    // The reported path may run through the prefix's drive links, so it is resolved before it is
    // compared with the path of the install.
    QCOMPARE(QFileInfo(qt(mine()->exe)).canonicalFilePath(), install.exe);
    QCOMPARE(wine_launcher_state(env, local(install.root)), RunState::running);
    QCOMPARE(wine_launcher_state(env, local(elsewhere.asar)), RunState::not_running);
    // Discovery starts with it.
    const auto candidates = wine_prefix_candidates(env);
    // front() on an empty list would be undefined, so this check has to come before the next two.
    QVERIFY(!candidates.empty());
    QCOMPARE(qt(candidates.front().prefix), prefix);
    QCOMPARE(candidates.front().source, WINE_SOURCE_RUNNING);

    process.kill();
    // Waits until the process has ended and been collected; asking right after kill() could still
    // find it in /proc.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(wine_launcher_state(env, local(install.root)), RunState::not_running);
}

void TestWineDiscovery::prefix_of_paths()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("pfx")));
    const FakeInstall install = fake.launcher(prefix);
    QCOMPARE(wine_prefix_of(local(install.exe)), std::optional(local(prefix)));
    QCOMPARE(
        wine_prefix_of(local(prefix + QStringLiteral("/drive_c"))), std::optional(local(prefix)));
    // Through the dosdevices link the real path is inside drive_c too.
    QCOMPARE(wine_prefix_of(local(prefix + QStringLiteral("/dosdevices/c:/Program Files"))),
        std::optional(local(prefix)));
    // The prefix folder itself is not inside its drive_c, so it has no prefix by this rule. A path
    // that does not exist gives nothing either, even if its text contains drive_c.
    QCOMPARE(wine_prefix_of(local(prefix)), std::nullopt);
    QCOMPARE(wine_prefix_of(local(fake.home())), std::nullopt);
    QCOMPARE(wine_prefix_of(local(prefix + QStringLiteral("/drive_c/missing"))), std::nullopt);

    // The drive letter is lowered and looked up under dosdevices, and backslashes become slashes:
    // C:\Program Files\x.exe becomes <prefix>/dosdevices/c:/Program Files/x.exe. The file need not
    // exist. D: gives nothing, a path that is already a Linux one is returned unchanged, and a
    // bare name is refused because its folder is unknown.
    QCOMPARE(qt(linux_path_in_prefix(local(prefix), "C:\\Program Files\\x.exe").value_or("")),
        prefix + QStringLiteral("/dosdevices/c:/Program Files/x.exe"));
    QCOMPARE(linux_path_in_prefix(local(prefix), "D:\\x.exe"), std::nullopt);
    QCOMPARE(linux_path_in_prefix(local(prefix), "/opt/x.exe"),
        std::optional<std::string>("/opt/x.exe"));
    QCOMPARE(linux_path_in_prefix(local(prefix), "x.exe"), std::nullopt);
}

void TestWineDiscovery::launch_plans_data()
{
    // The value of `way` is also read as text by the test: its ending selects the Lutris set-up
    // and its beginning the Flatpak folders, so a new row must keep to these words.
    QTest::addColumn<QString>("way"); // what the home offers
    QTest::addColumn<QString>("program"); // relative to the fake base, empty: none
    QTest::addColumn<int>("start_way");
    QTest::newRow("wine on PATH") << "path"
                                  << "bin/wine" << int(WineStartWay::wine);
    QTest::newRow("Lutris runner before PATH")
        << "lutris"
        << "home/.local/share/lutris/runners/wine/lutris-GE-Proton8-26-x86_64/bin/wine"
        << int(WineStartWay::lutris_runner);
    QTest::newRow("Flatpak Lutris's runner")
        << "flatpak lutris"
        << "home/.var/app/net.lutris.Lutris/data/lutris/runners/wine/"
           "lutris-GE-Proton8-26-x86_64/bin/wine"
        << int(WineStartWay::lutris_runner);
    // The expected program is `env` and not `wine`, because the command line of the desktop entry
    // starts with it. It is looked up in the fake bin folder.
    QTest::newRow("desktop entry before all") << "desktop"
                                              << "bin/env" << int(WineStartWay::desktop_entry);
    QTest::newRow("no Wine") << "none" << QString() << int(WineStartWay::none);
}

void TestWineDiscovery::launch_plans()
{
    QFETCH(QString, way);
    QFETCH(QString, program);
    QFETCH(int, start_way);
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall install = fake.launcher(prefix);
    const QString bin = make_folder(fake.base() + QStringLiteral("/bin"));
    // Apart from the "none" row a wine is always on PATH. The Lutris and desktop rows therefore
    // prove that their way is preferred, not just that it works.
    if (way != QStringLiteral("none"))
        fake_wine(bin + QStringLiteral("/wine"), fake.base() + QStringLiteral("/record"));
    if (way.endsWith(QStringLiteral("lutris"))) {
        const bool flatpak = way.startsWith(QStringLiteral("flatpak"));
        make_file(fake.home(flatpak
                          ? QStringLiteral(".var/app/net.lutris.Lutris/config/lutris/games/sc.yml")
                          : QStringLiteral(".config/lutris/games/sc.yml")),
            lutris_yml(prefix));
        // The fake runner is created exactly where the row expects the program, so the folder in
        // the row must agree with the version written in the game file.
        fake_wine(
            fake.base() + QLatin1Char('/') + program, fake.base() + QStringLiteral("/record"));
    }
    if (way == QStringLiteral("desktop")) {
        fake.desktop_entry(prefix);
        fake_wine(bin + QStringLiteral("/env"), fake.base() + QStringLiteral("/record"));
    }
    const auto plan = wine_launch_plan(fake.environment(bin), local(install.exe));
    QVERIFY(plan);
    QCOMPARE(int(plan->way), start_way);
    QCOMPARE(qt(plan->prefix), prefix);
    // Without any Wine there is still a plan: no arguments, but a command for the user to type.
    // The executable's path contains a space and so stands in quotes.
    if (program.isEmpty()) {
        QVERIFY(plan->args.empty());
        QCOMPARE(qt(plan->manual_command),
            QStringLiteral("WINEPREFIX=") + prefix + QStringLiteral(" wine '") + install.exe
                + QLatin1Char('\''));
        // The checks below read args.front() and args.at(1), which an empty argument list does not
        // have.
        return;
    }
    QCOMPARE(qt(plan->args.front()), fake.base() + QLatin1Char('/') + program);
    // `env` takes its assignments before the command, so the prefix is the second argument there;
    // with a plain wine the executable follows directly. In both cases the prefix is also set in
    // the plan's environment.
    if (way == QStringLiteral("desktop"))
        QCOMPARE(qt(plan->args.at(1)), QStringLiteral("WINEPREFIX=") + prefix);
    else
        QCOMPARE(qt(plan->args.at(1)), install.exe);
    QCOMPARE(plan->environment, std::vector<std::string> { "WINEPREFIX=" + local(prefix) });
    QCOMPARE(qt(plan->working_folder), install.root);

    // Outside a prefix there is nothing to start it with.
    FakeLauncherDir plain;
    // The executable is real and a wine may be on PATH, but no prefix belongs to it, so there is
    // no plan at all and not even a command to type.
    const FakeInstall outside = plain.install(QStringLiteral("RSI Launcher"));
    QVERIFY(!wine_launch_plan(fake.environment(bin), local(outside.exe)));
}

void TestWineDiscovery::fake_wine_is_started_detached()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall install = fake.launcher(prefix);
    const QString bin = make_folder(fake.base() + QStringLiteral("/bin"));
    const QString record = fake.base() + QStringLiteral("/record");
    fake_wine(bin + QStringLiteral("/wine"), record);
    const auto plan = wine_launch_plan(fake.environment(bin), local(install.exe));
    // The arguments must not be empty, as they are handed on to start_detached as the program to
    // run.
    QVERIFY(plan && !plan->args.empty());
    const StartResult started = start_detached(plan->args, plan->environment, plan->working_folder);
    QVERIFY2(started.started, started.error.c_str());
    // A detached process is not waited for by start_detached, so its result is polled for up to 10
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);
    // The comparison of the whole list also shows that the launcher's path, which holds a space,
    // arrived as a single argument, and that the prefix and the working folder of the plan reached
    // the process.
    QCOMPARE(record_lines(record),
        QStringList({ QStringLiteral("arg=") + install.exe, QStringLiteral("WINEPREFIX=") + prefix,
            QStringLiteral("cwd=") + install.root }));

    // A program that is not there is reported, not started.
    const StartResult missing = start_detached({ local(bin + QStringLiteral("/nothing")) }, {}, {});
    QVERIFY(!missing.started);
    QVERIFY(!missing.error.empty());
}

// A Steam library with far more prefixes than one source may give must not use up the places of
// the others.
void TestWineDiscovery::each_source_has_its_own_budget()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString steam = fake.home(QStringLiteral(".steam/steam"));
    fake.steam_libraries({ steam });
    // Creates 200 prefixes, numbered 1000000 to 1000199. This must stay above WINE_MAX_PREFIXES,
    // or the count below would no longer reach the limit and the comparison would fail.
    for (int i = 0; i < 200; ++i)
        fake.proton_prefix(steam, QString::number(1000000 + i));
    const QString usual = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall install = fake.launcher(usual);

    const std::vector<WinePrefixCandidate> list = wine_prefix_candidates(fake.environment());
    // Compares the text through std::string, because == on two C strings would compare their
    // addresses.
    const auto from = [&list](const char* source) {
        return std::count_if(list.begin(), list.end(),
            [source](const WinePrefixCandidate& c) { return std::string(c.source) == source; });
    };
    QCOMPARE(std::size_t(from(WINE_SOURCE_STEAM)), WINE_MAX_PREFIXES);
    QCOMPARE(from(WINE_SOURCE_USUAL), 1);
    // The usual place comes before Steam in the list, so the launcher is found there without first
    // looking through the many Proton prefixes.
    QCOMPARE(qt(list.front().prefix), usual);
    const auto found = autofind_wine_app_asar(simple_rules(), fake.environment());
    QVERIFY(found);
    QCOMPARE(qt(found->app_asar), install.asar);
    QCOMPARE(qt(found->label), QStringLiteral("found in ") + source_line(WINE_SOURCE_USUAL, usual));
}

void TestWineDiscovery::prefix_of_a_linked_launcher_folder()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    // Records the prefix as a known one. The resolved path of the install lies on the other disk
    // and has no drive_c in it, so it can be matched only by way of prefixes found elsewhere.
    fake.winedir_conf(prefix.toUtf8());
    const QString disk = make_folder(fake.base() + QStringLiteral("/disk2/RSI"));
    // The link has to exist before the launcher is put in, so that the files are written through
    // it and really land on the other disk. The check on real_exe below confirms that they did.
    QVERIFY(QFile::link(
        disk, prefix + QStringLiteral("/drive_c/Program Files/Roberts Space Industries")));
    const FakeInstall install = fake.launcher(prefix);
    const QString real_exe = QFileInfo(install.exe).canonicalFilePath();
    QVERIFY(real_exe.startsWith(disk));
    // As written, and as resolved (through the prefixes that are known).
    QCOMPARE(wine_prefix_of_install(fake.environment(), local(install.exe)),
        std::optional(local(prefix)));
    QCOMPARE(
        wine_prefix_of_install(fake.environment(), local(real_exe)), std::optional(local(prefix)));
    // Even the linked folder itself, without the launcher's own folder, leads back to the prefix,
    // while the home, which merely contains the prefix, does not.
    QCOMPARE(wine_prefix_of_install(fake.environment(), local(disk)), std::optional(local(prefix)));
    QCOMPARE(wine_prefix_of_install(fake.environment(), local(fake.home())), std::nullopt);
    // Running there counts for that prefix.
    fake.process(1, { QStringLiteral("/sbin/init") }, QStringList {});
    fake.process(4000,
        { QStringLiteral(
            "C:\\Program Files\\Roberts Space Industries\\RSI Launcher\\RSI Launcher.exe") },
        QStringList { QStringLiteral("WINEPREFIX=") + prefix });
    // The process names a path on drive C and the question names the path on the other disk; both
    // have to be traced to the same prefix before they match.
    QCOMPARE(wine_launcher_state(fake.environment(), local(real_exe)), RunState::running);
}

void TestWineDiscovery::processes_that_never_block()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall install = fake.launcher(prefix);
    fake.process(1, { QStringLiteral("/sbin/init") }, QStringList {});
    fake.process(4000,
        { QStringLiteral(
            "C:\\Program Files\\Roberts Space Industries\\RSI Launcher\\RSI Launcher.exe") },
        QStringList { QStringLiteral("WINEPREFIX=") + prefix });
    WineEnvironment env = fake.environment();
    // Establishes that the process counts as running, so the change of user further down is the
    // one thing that can turn the answer round.
    QCOMPARE(wine_launcher_state(env, local(install.root)), RunState::running);
    // The same process, seen as another user's.
#ifdef Q_OS_UNIX
    env.uid = long(::getuid()) + 1;
#endif
    QCOMPARE(wine_launcher_state(env, local(install.root)), RunState::not_running);

    // This very program, whatever its command line says.
    FakeWineHome self;
    QVERIFY(self.isValid());
    const QString self_prefix = self.prefix(self.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall self_install = self.launcher(self_prefix);
    self.process(1, { QStringLiteral("/sbin/init") }, QStringList {});
    // The entry carries this test's own process number with a matching command line and prefix. It
    // must be left out, or a program given the launcher's path as an argument would take itself
    // for the launcher.
    self.process(int(::getpid()), { self_install.exe },
        QStringList { QStringLiteral("WINEPREFIX=") + self_prefix });
    QCOMPARE(
        wine_launcher_state(self.environment(), local(self_install.root)), RunState::not_running);
    // The same command line and prefix under another number do count, which shows that the process
    // number was the reason for the answer before.
    self.process(int(::getpid()) + 1, { self_install.exe },
        QStringList { QStringLiteral("WINEPREFIX=") + self_prefix });
    QCOMPARE(wine_launcher_state(self.environment(), local(self_install.root)), RunState::running);
}

void TestWineDiscovery::flatpak_steam_paths_are_mapped_back()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    // Flatpak Steam keeps ~/.local/share/Steam in its own folder on the host.
    const QString host_steam
        = fake.home(QStringLiteral(".var/app/com.valvesoftware.Steam/.local/share/Steam"));
    const QString prefix = fake.proton_prefix(host_steam, QStringLiteral("3123456789"));
    const FakeInstall install = fake.launcher(prefix);
    // The path as the process inside the sandbox sees it. Nothing is created there in the fake
    // home, so it cannot be used as it stands.
    const QString sandbox_prefix
        = fake.home(QStringLiteral(".local/share/Steam/steamapps/compatdata/3123456789/pfx"));
    fake.process(1, { QStringLiteral("/sbin/init") }, QStringList {});
    fake.process(4000,
        { QStringLiteral(
            "C:\\Program Files\\Roberts Space Industries\\RSI Launcher\\RSI Launcher.exe") },
        QStringList { QStringLiteral("FLATPAK_ID=com.valvesoftware.Steam"),
            QStringLiteral("HOME=") + fake.home(),
            QStringLiteral("WINEPREFIX=") + sandbox_prefix });
    const auto found = wine_launcher_processes(fake.environment(), nullptr);
    QCOMPARE(found.size(), std::size_t(1));
    // The environment names HOME/.local/share/Steam/..., and with the Flatpak id it has to become
    // HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam/..., where the prefix really lies.
    // Without this step the launcher would be seen running, but in a prefix that matches no
    // install.
    QCOMPARE(qt(found.front().prefix.value_or("")), prefix);
    QCOMPARE(wine_launcher_state(fake.environment(), local(install.root)), RunState::running);
}

QTEST_GUILESS_MAIN(TestWineDiscovery)
#include "tst_wine_discovery.moc"
