// The launcher in a Wine prefix through the program's own recognition: Auto search with its
// label, the running check with its three answers, and Finish's start through a fake `wine`.
#include "core/launcher/discovery.h"
#include "core/launcher/process_check.h"
#include "core/launcher/wine_launcher.h"
#include "support/fake_wine_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace jov;
using namespace jov::test;

namespace {
QString fake_wine(const QString& path, const QString& record)
{
    const QByteArray r = QFile::encodeName(record);
    const QByteArray script = "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg=$a\"; done; "
                              "echo \"WINEPREFIX=$WINEPREFIX\"; echo \"cwd=$(pwd)\"; } > '"
        + r + ".tmp' && mv '" + r + ".tmp' '" + r + "'\n";
    const QString made = make_file(path, script);
    QFile::setPermissions(made, QFile::permissions(made) | QFile::ExeOwner);
    return made;
}

QStringList lines_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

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
    void finish_starts_wine_in_the_prefix();
    void no_wine_is_a_reason();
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

void TestWineLauncher::finish_starts_wine_in_the_prefix()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall install = fake.launcher(prefix);
    const QString bin = make_folder(fake.base() + QStringLiteral("/bin"));
    const QString record = fake.base() + QStringLiteral("/wine-started.txt");
    fake_wine(bin + QStringLiteral("/wine"), record);
    set_wine_environment_override(fake.environment(bin));

    QCOMPARE(wine_start_unavailable_reason(install.asar), QString());
    const auto [ok, message] = launch_rsi_launcher_from_asar(install.asar);
    QVERIFY2(ok, qPrintable(message));
    QCOMPARE(message, QString(LAUNCH_MESSAGE_STARTED));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);
    QCOMPARE(lines_of(record),
        QStringList({ QStringLiteral("arg=") + install.exe, QStringLiteral("WINEPREFIX=") + prefix,
            QStringLiteral("cwd=") + install.root }));
}

void TestWineLauncher::no_wine_is_a_reason()
{
    FakeWineHome fake;
    QVERIFY(fake.isValid());
    const QString prefix = fake.prefix(fake.home(QStringLiteral("Games/star-citizen")));
    const FakeInstall install = fake.launcher(prefix);
    set_wine_environment_override(fake.environment(fake.base() + QStringLiteral("/empty-bin")));

    const QString reason = wine_start_unavailable_reason(install.asar);
    QVERIFY(!reason.isEmpty());
    const auto [ok, message] = launch_rsi_launcher_from_asar(install.asar);
    QVERIFY(!ok);
    QCOMPARE(message, QString(LAUNCH_MESSAGE_FAILED_PREFIX) + reason);
    // A launcher outside any prefix is not Wine's business.
    FakeLauncherDir plain;
    QCOMPARE(wine_start_unavailable_reason(plain.install(QStringLiteral("RSI")).asar), QString());
}

QTEST_GUILESS_MAIN(TestWineLauncher)
#include "tst_wine_launcher.moc"
