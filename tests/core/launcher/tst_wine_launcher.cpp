// The launcher in a Wine prefix through the program's own recognition: Auto search with its
// label, the running check with its three answers, and Finish's start through a fake `wine`.
#include "core/launcher/discovery.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "core/wizard_state.h"
#include "gui/finish_page.h"
#include "gui/installer_wizard.h"
#include "support/children.h"
#include "support/fake_wine_home.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QtTest>

using namespace jov;
using namespace jov::test;

class TestWineLauncher : public QObject {
    Q_OBJECT
private Q_SLOTS:
#ifdef Q_OS_WIN
    void initTestCase()
    {
        QSKIP("Wine prefixes are looked into from the Linux side; on Windows there are none");
    }
#endif
    void cleanup();
    void auto_search_names_the_prefix();
    void running_check_data();
    void running_check();
    void finish_commands_data();
    void finish_commands();
    void outside_a_prefix_is_not_wines_business();
    void finish_page_names_the_way_data();
    void finish_page_names_the_way();
};

void TestWineLauncher::cleanup()
{
    set_wine_environment_override(std::nullopt);
    set_process_running_override({});
}

void TestWineLauncher::auto_search_names_the_prefix()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    fake.lutris_game(QStringLiteral("star-citizen.yml"),
        "game:\n  prefix: " + prefix.toUtf8() + "\nwine:\n  version: lutris-7.2\n");
    // Not in the usual folder: the nearby search from Program Files finds it.
    const FakeInstall install
        = fake.launcher(prefix, QStringLiteral("drive_c/Program Files/CIG/RSI Launcher"));
    set_wine_environment_override(fake.environment());

    const std::optional<AsarMatch> found = autofind_rsi_app_asar();
    QVERIFY(found);
    QCOMPARE(found->asar_path, QDir::toNativeSeparators(install.asar));
    QCOMPARE(found->label, QStringLiteral("found in Lutris prefix ") + prefix);
    QVERIFY(found->label.startsWith(WINE_FOUND_LABEL_START));

    QVERIFY(QFile::remove(install.asar));
    QCOMPARE(autofind_rsi_app_asar().has_value(), false);
}

void TestWineLauncher::running_check_data()
{
    QTest::addColumn<QString>("process_prefix"); // "mine", "other", "" (no process)
    QTest::addColumn<bool>("proc_readable");
    QTest::addColumn<int>("expected");
    QTest::newRow("running in its prefix") << "mine" << true << int(LauncherRunState::running);
    QTest::newRow("running in another prefix")
        << "other" << true << int(LauncherRunState::not_running);
    QTest::newRow("not running") << "" << true << int(LauncherRunState::not_running);
    QTest::newRow("/proc unreadable") << "mine" << false << int(LauncherRunState::unknown);
}

void TestWineLauncher::running_check()
{
    QFETCH(QString, process_prefix);
    QFETCH(bool, proc_readable);
    QFETCH(int, expected);
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString mine = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const QString other = fake.prefix(fake.home(QStringLiteral("Games/other")));
    const FakeInstall install = fake.launcher(mine);
    fake.process(1, { QStringLiteral("/sbin/init") }, QStringList {});
    if (!process_prefix.isEmpty()) {
        fake.process(777,
            { QStringLiteral(
                "C:\\Program Files\\Roberts Space Industries\\RSI Launcher\\RSI Launcher.exe") },
            QStringList { QStringLiteral("WINEPREFIX=")
                + (process_prefix == QStringLiteral("mine") ? mine : other) });
    }
    if (!proc_readable)
        QVERIFY(QDir(fake.proc()).removeRecursively());
    set_wine_environment_override(fake.environment());
    QCOMPARE(int(launcher_run_state(install.asar)), expected);

    // The tests' own answer wins over /proc.
    set_process_running_override([](const QString&) { return true; });
    QCOMPARE(launcher_run_state(install.asar), LauncherRunState::running);
}

void TestWineLauncher::finish_commands_data()
{
    // What the fake home holds, the program Finish must start with its arguments and
    // variables (<prefix>, <exe>, <bin>, <home>, <compat>, <steam> stand for the fake's paths),
    // and the finish page's line ("" when nothing can start it).
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("line");
    const QString unset = QStringLiteral("<unset>");
    const QStringList wine_vars { QStringLiteral("WINEPREFIX=<prefix>"),
        QStringLiteral("STEAM_COMPAT_DATA_PATH=<unset>"),
        QStringLiteral("STEAM_COMPAT_CLIENT_INSTALL_PATH=<unset>") };
    const QStringList no_vars { QStringLiteral("WINEPREFIX=<unset>"),
        QStringLiteral("STEAM_COMPAT_DATA_PATH=<unset>"),
        QStringLiteral("STEAM_COMPAT_CLIENT_INSTALL_PATH=<unset>") };
    const QString helper = QStringLiteral("Starts RSI Launcher with the community helper's runner");
    QTest::newRow("helper script")
        << "helper script" << QStringList { QStringLiteral("<prefix>/sc-launch.sh") } << wine_vars
        << helper;
    QTest::newRow("helper script, launcher folder on another disk")
        << "helper script linked" << QStringList { QStringLiteral("<prefix>/sc-launch.sh") }
        << wine_vars << helper;
    QTest::newRow("helper runner named by its script")
        << "helper runner script"
        << QStringList { QStringLiteral("<prefix>/runners/lug-wine-tkg-10.1/bin/wine"),
               QStringLiteral("<exe>") }
        << wine_vars << helper;
    QTest::newRow("helper runner without a script")
        << "helper runner"
        << QStringList { QStringLiteral("<prefix>/runners/raw-wine-9.0/bin/wine"),
               QStringLiteral("<exe>") }
        << wine_vars << helper;
    QTest::newRow("helper prefix without runner")
        << "helper wine" << QStringList { QStringLiteral("<bin>/wine"), QStringLiteral("<exe>") }
        << wine_vars << QStringLiteral("Starts RSI Launcher with Wine");
    QTest::newRow("bottles-cli") << "bottles"
                                 << QStringList { QStringLiteral("<bin>/bottles-cli"),
                                        QStringLiteral("run"), QStringLiteral("-b"),
                                        QStringLiteral("Star Citizen"), QStringLiteral("-e"),
                                        QStringLiteral("<exe>") }
                                 << no_vars
                                 << QStringLiteral("Starts RSI Launcher through Bottles");
    QTest::newRow("Flatpak Bottles")
        << "bottles flatpak"
        << QStringList { QStringLiteral("<bin>/flatpak"), QStringLiteral("run"),
               QStringLiteral("--command=bottles-cli"), QStringLiteral("com.usebottles.bottles"),
               QStringLiteral("run"), QStringLiteral("-b"), QStringLiteral("sc"),
               QStringLiteral("-e"), QStringLiteral("<exe>") }
        << no_vars << QStringLiteral("Starts RSI Launcher through Bottles");
    QTest::newRow("bottle without Bottles")
        << "bottles absent" << QStringList { QStringLiteral("<bin>/wine"), QStringLiteral("<exe>") }
        << wine_vars << QStringLiteral("Starts RSI Launcher with Wine");
    QTest::newRow("Steam shortcut")
        << "steam shortcut"
        << QStringList { QStringLiteral("<bin>/steam"),
               QStringLiteral("steam://rungameid/")
                   + QString::number((quint64(3123456789u) << 32) | 0x02000000u) }
        << no_vars << QStringLiteral("Starts RSI Launcher through Steam");
    QTest::newRow("Proton without a shortcut")
        << "proton"
        << QStringList { QStringLiteral("<steam>/steamapps/common/Proton 9.0/proton"),
               QStringLiteral("run"), QStringLiteral("<exe>") }
        << QStringList { QStringLiteral("WINEPREFIX=<unset>"),
               QStringLiteral("STEAM_COMPAT_DATA_PATH=<compat>"),
               QStringLiteral("STEAM_COMPAT_CLIENT_INSTALL_PATH=<steam>") }
        << QStringLiteral("Starts RSI Launcher with this prefix's Proton");
    QTest::newRow("Proton prefix, neither shortcut nor Proton")
        << "proton nothing" << QStringList() << QStringList() << QString();
    QTest::newRow("Wine menu entry")
        << "desktop"
        << QStringList { QStringLiteral("<bin>/env"), QStringLiteral("WINEPREFIX=<prefix>"),
               QStringLiteral("wine"),
               QStringLiteral(
                   "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Roberts Space "
                   "Industries\\RSI Launcher.lnk") }
        << wine_vars << QStringLiteral("Starts RSI Launcher with its Wine menu entry");
    QTest::newRow("Lutris runner")
        << "lutris"
        << QStringList { QStringLiteral(
                             "<home>/.local/share/lutris/runners/wine/lutris-GE-8/bin/wine"),
               QStringLiteral("<exe>") }
        << wine_vars << QStringLiteral("Starts RSI Launcher with Lutris's Wine runner");
    QTest::newRow("plain ~/.wine")
        << "plain" << QStringList { QStringLiteral("<bin>/wine"), QStringLiteral("<exe>") }
        << wine_vars << QStringLiteral("Starts RSI Launcher with Wine");
    QTest::newRow("no Wine at all") << "nothing" << QStringList() << QStringList() << QString();
    Q_UNUSED(unset);
}

void TestWineLauncher::finish_commands()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, args);
    QFETCH(QStringList, variables);
    QFETCH(QString, line);
    qunsetenv("WINEPREFIX");
    qunsetenv("STEAM_COMPAT_DATA_PATH");
    qunsetenv("STEAM_COMPAT_CLIENT_INSTALL_PATH");
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString bin = make_folder(fake.base() + QStringLiteral("/bin"));
    const QString record = fake.base() + QStringLiteral("/started.txt");
    const auto program = [&](const QString& path) { recording_program(path, record); };
    const QString steam = fake.home(QStringLiteral(".steam/steam"));
    QString prefix;
    QString compat;
    FakeInstall install;
    // Every home also has a `wine` on PATH, unless the row is about having none: the ways
    // before it must win over it, and a Proton prefix must never fall to it.
    if (setup != QStringLiteral("nothing") && setup != QStringLiteral("bottles flatpak"))
        program(bin + QStringLiteral("/wine"));

    if (setup.startsWith(QStringLiteral("helper"))) {
        prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
        fake.winedir_conf(prefix.toUtf8() + "\n");
        if (setup == QStringLiteral("helper script linked")) {
            // The Roberts Space Industries folder lives on another disk.
            const QString disk = make_folder(fake.base() + QStringLiteral("/disk2/RSI"));
            QVERIFY(QFile::link(
                disk, prefix + QStringLiteral("/drive_c/Program Files/Roberts Space Industries")));
        }
        install = fake.launcher(prefix);
        if (setup.startsWith(QStringLiteral("helper script")))
            program(prefix + QStringLiteral("/sc-launch.sh"));
        if (setup == QStringLiteral("helper runner script")) {
            make_file(prefix + QStringLiteral("/sc-launch.sh"),
                "#!/usr/bin/env bash\nexport WINEPREFIX=\"" + prefix.toUtf8()
                    + "\"\nexport wine_path=\"$WINEPREFIX/runners/lug-wine-tkg-10.1/bin\"\n"
                      "\"$wine_path/wine\" \"C:\\\\Program Files\\\\Roberts Space "
                      "Industries\\\\RSI Launcher\\\\RSI Launcher.exe\"\n");
            program(prefix + QStringLiteral("/runners/lug-wine-tkg-10.1/bin/wine"));
            program(prefix + QStringLiteral("/runners/zz-other/bin/wine"));
        }
        if (setup == QStringLiteral("helper runner"))
            program(prefix + QStringLiteral("/runners/raw-wine-9.0/bin/wine"));
    } else if (setup.startsWith(QStringLiteral("bottles"))) {
        if (setup == QStringLiteral("bottles flatpak")) {
            prefix = fake.prefix(fake.home(
                QStringLiteral(".var/app/com.usebottles.bottles/data/bottles/bottles/sc")));
            make_file(prefix + QStringLiteral("/bottle.yml"), "Name: sc\nRunner: soda-9.0-1\n");
            program(bin + QStringLiteral("/flatpak"));
        } else {
            prefix = fake.bottle(QStringLiteral("Star Citizen"));
            make_file(prefix + QStringLiteral("/bottle.yml"),
                "Arch: win64\nName: Star Citizen\nRunner: soda-9.0-1\n");
            if (setup == QStringLiteral("bottles"))
                program(bin + QStringLiteral("/bottles-cli"));
        }
        install = fake.launcher(prefix);
    } else if (setup.startsWith(QStringLiteral("steam"))
        || setup.startsWith(QStringLiteral("proton"))) {
        fake.steam_libraries({ steam });
        prefix = fake.proton_prefix(steam, QStringLiteral("3123456789"));
        compat = QFileInfo(prefix).path();
        install = fake.launcher(prefix);
        program(bin + QStringLiteral("/steam"));
        if (setup == QStringLiteral("steam shortcut")) {
            fake.steam_shortcuts(steam,
                { steam_shortcut(1234u, "Other game", "/usr/bin/true"),
                    steam_shortcut(3123456789u, "RSI Launcher", QFile::encodeName(install.exe)) });
        }
        if (setup == QStringLiteral("proton")) {
            const QString proton = steam + QStringLiteral("/steamapps/common/Proton 9.0");
            make_file(compat + QStringLiteral("/config_info"),
                "9.0-203\n" + proton.toUtf8() + "/files/share/fonts/\n" + proton.toUtf8()
                    + "/files/share/default_pfx/\n");
            program(proton + QStringLiteral("/proton"));
        }
    } else {
        prefix = fake.prefix(
            fake.home(setup == QStringLiteral("plain") ? QStringLiteral(".wine")
                                                       : QStringLiteral("Games/star-citizen")));
        install = fake.launcher(prefix);
        if (setup == QStringLiteral("desktop")) {
            fake.desktop_entry(prefix);
            program(bin + QStringLiteral("/env"));
        }
        if (setup == QStringLiteral("lutris")) {
            fake.lutris_game(QStringLiteral("star-citizen-1.yml"),
                "game:\n  exe: " + install.exe.toUtf8() + "\n  prefix: " + prefix.toUtf8()
                    + "\nwine:\n  version: lutris-GE-8\n");
            program(
                fake.home(QStringLiteral(".local/share/lutris/runners/wine/lutris-GE-8/bin/wine")));
        }
    }
    QVERIFY(!install.asar.isEmpty());
    set_wine_environment_override(fake.environment(bin));
    const QString exe = QFileInfo(install.exe).canonicalFilePath();
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("<prefix>"), prefix)
            .replace(QStringLiteral("<exe>"), exe)
            .replace(QStringLiteral("<bin>"), bin)
            .replace(QStringLiteral("<home>"), fake.home())
            .replace(QStringLiteral("<compat>"), compat)
            .replace(QStringLiteral("<steam>"), QFileInfo(steam).canonicalFilePath());
    };

    const std::optional<WineStart> start = wine_start_for(install.asar);
    QVERIFY(start);
    QCOMPARE(start->possible, !args.isEmpty());
    const auto [ok, message] = launch_rsi_launcher_from_asar(install.asar);
    if (args.isEmpty()) {
        // Nothing here can start it: one line says what to run, and nothing runs.
        QVERIFY(!ok);
        QCOMPARE(message, QString(LAUNCH_MESSAGE_FAILED_PREFIX) + start->text);
        QCOMPARE(wine_start_unavailable_reason(install.asar), start->text);
        if (setup == QStringLiteral("nothing"))
            QCOMPARE(start->text,
                QStringLiteral("No Wine found. To start RSI Launcher, run: WINEPREFIX=") + prefix
                    + QStringLiteral(" wine '") + exe + QLatin1Char('\''));
        else
            QVERIFY(start->text.contains(QStringLiteral("Steam")));
        QVERIFY(!QFileInfo::exists(record));
        return;
    }
    QCOMPARE(start->text, line);
    QCOMPARE(wine_start_unavailable_reason(install.asar), QString());
    QVERIFY2(ok, qPrintable(message));
    QCOMPARE(message, QString(LAUNCH_MESSAGE_STARTED));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);
    QStringList expected;
    expected.append(QStringLiteral("program=") + fill(args.front()));
    for (const QString& a : args.mid(1))
        expected.append(QStringLiteral("arg=") + fill(a));
    for (const QString& v : variables)
        expected.append(fill(v));
    expected.append(QStringLiteral("cwd=") + QFileInfo(exe).path());
    QCOMPARE(recorded_lines(record), expected);
}

void TestWineLauncher::outside_a_prefix_is_not_wines_business()
{
    FakeLauncherDir plain;
    const FakeInstall install = plain.install(QStringLiteral("RSI"));
    QCOMPARE(wine_start_for(install.asar).has_value(), false);
    QCOMPARE(wine_start_unavailable_reason(install.asar), QString());
}

void TestWineLauncher::finish_page_names_the_way_data()
{
    QTest::addColumn<bool>("bottles_cli"); // a bottle, with or without Bottles
    QTest::addColumn<bool>("proton"); // a Proton prefix without shortcut or Proton instead
    QTest::addColumn<bool>("offered");
    QTest::newRow("bottle, Bottles there") << true << false << true;
    QTest::newRow("Proton prefix, nothing to start it") << false << true << false;
}

void TestWineLauncher::finish_page_names_the_way()
{
    QFETCH(bool, bottles_cli);
    QFETCH(bool, proton);
    QFETCH(bool, offered);
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString bin = make_folder(fake.base() + QStringLiteral("/bin"));
    const QString record = fake.base() + QStringLiteral("/started.txt");
    recording_program(bin + QStringLiteral("/wine"), record);
    QString prefix;
    if (proton) {
        const QString steam = fake.home(QStringLiteral(".steam/steam"));
        fake.steam_libraries({ steam });
        prefix = fake.proton_prefix(steam, QStringLiteral("3123456789"));
    } else {
        prefix = fake.bottle(QStringLiteral("sc"));
        make_file(prefix + QStringLiteral("/bottle.yml"), "Name: sc\n");
    }
    if (bottles_cli)
        recording_program(bin + QStringLiteral("/bottles-cli"), record);
    const FakeInstall install = fake.launcher(prefix);
    set_wine_environment_override(fake.environment(bin));

    InstallerWizard w;
    w.state().set_asar_path(install.asar);
    w.state().set_install_success(true);
    w.state().set_install_message(QStringLiteral("Installed."));
    w.setStartId(FINISH_PAGE_ID);
    w.show();
    auto* page = qobject_cast<FinishPage*>(w.currentPage());
    QVERIFY(page);
    QCOMPARE(child<QCheckBox>(page, "start_checkbox")->isChecked(), offered);
    QCOMPARE(child<QCheckBox>(page, "start_checkbox")->isEnabled(), offered);
    QCOMPARE(w.state().start_launcher_after_finish(), offered);
    // One line says how it starts, or what to do instead.
    QVERIFY(child<QLabel>(page, "start_note")->isVisibleTo(page));
    QCOMPARE(child<QLabel>(page, "start_note")->text(), wine_start_for(install.asar)->text);
    QCOMPARE(child<QLabel>(page, "start_note")->text(),
        offered ? QStringLiteral("Starts RSI Launcher through Bottles")
                : QStringLiteral("Steam cannot be asked from here: start RSI Launcher from your "
                                 "Steam library."));
    w.reject();
    QVERIFY(!QFileInfo::exists(record));
}

QTEST_MAIN(TestWineLauncher)
#include "tst_wine_launcher.moc"
