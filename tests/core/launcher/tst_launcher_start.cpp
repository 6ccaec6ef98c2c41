// The launcher is never started with administrator rights: the choice between starting it
// ourselves, through the desktop shell, or not at all, and what the finish page offers.
#include "core/launcher/launcher_start.h"
#include "core/launcher/process_check.h"
#include "core/wizard_state.h"
#include "gui/finish_page.h"
#include "gui/installer_wizard.h"
#include "support/children.h"
#include "support/fake_launcher.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QtTest>

using namespace jov;
using namespace jov::test;
using jov::test::FakeLauncherDir;

namespace {
// A launcher that only notes that it ran, beside itself.
const QByteArray RECORDING_LAUNCHER
    = QByteArrayLiteral("#!/bin/sh\ntouch \"$(dirname \"$0\")/started.txt\"\n");
} // namespace

// QtTest keeps table cells as QVariant, so the enum must be a known metatype before it can be a
// column type or be fetched. The macro specialises a Qt template and therefore stands at global
// scope, with the enum's name fully qualified.
Q_DECLARE_METATYPE(jov::LauncherStartWay)

class TestLauncherStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void way_data();
    void way();
    void start_follows_the_way_data();
    void start_follows_the_way();
    void finish_page_offers_start_only_when_possible_data();
    void finish_page_offers_start_only_when_possible();
};

// QtTest calls this after each test function and after each data row, also when a check failed and
// returned early. Without it, the elevation and shell facts forced by one row would still hold in
// the next.
void TestLauncherStart::cleanup()
{
    set_launcher_start_facts_override(std::nullopt);
}

// Covers the four combinations of the two facts. The shell only matters for an elevated instance:
// with elevated false both rows expect direct, with elevated true the shell decides between
// handing over and not starting.
void TestLauncherStart::way_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("shell");
    QTest::addColumn<LauncherStartWay>("way");
    QTest::newRow("normal instance") << false << false << LauncherStartWay::direct;
    QTest::newRow("normal instance, shell there") << false << true << LauncherStartWay::direct;
    QTest::newRow("elevated, shell there")
        << true << true << LauncherStartWay::through_desktop_shell;
    QTest::newRow("elevated, no shell") << true << false << LauncherStartWay::not_possible;
}

void TestLauncherStart::way()
{
    QFETCH(bool, elevated);
    QFETCH(bool, shell);
    QFETCH(LauncherStartWay, way);
    // The decision is checked twice with the same row: first as a function of its two arguments,
    // then through current_launcher_start_way(), which has to take the facts from the override.
    QCOMPARE(launcher_start_way(elevated, shell), way);
    set_launcher_start_facts_override(LauncherStartFacts { elevated, shell });
    QCOMPARE(current_launcher_start_way(), way);
}

void TestLauncherStart::start_follows_the_way_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("shell");
    QTest::addColumn<bool>("started_here");
    QTest::newRow("normal instance starts it") << false << false << true;
    // On this system there is no desktop shell to hand it to, and our own start is never used.
    QTest::newRow("elevated, shell said to be there") << true << true << false;
    QTest::newRow("elevated, no shell") << true << false << false;
}

// Runs a real launch under forced facts and judges it by its effect: the returned pair says what
// was reported, the file the script leaves says whether it ran.
void TestLauncherStart::start_follows_the_way()
{
    QFETCH(bool, elevated);
    QFETCH(bool, shell);
    QFETCH(bool, started_here);
#ifdef Q_OS_WIN
    if (elevated && shell)
        QSKIP("on Windows a desktop shell may really be there and start it; whether it is "
              "depends on the session");
#endif
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const auto install = dir.install(
        QStringLiteral("RSI Launcher"), jov::test::FAKE_ASAR_CONTENT, RECORDING_LAUNCHER);
    // setPermissions replaces the whole permission set. The owner needs execute to start the
    // script and read so that the shell can load it; otherwise the direct row would fail for a
    // reason unrelated to the start way.
    QVERIFY(QFile::setPermissions(
        install.exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    set_launcher_start_facts_override(LauncherStartFacts { elevated, shell });
    const auto [ok, message] = launch_rsi_launcher_from_asar(install.asar);
    const QString report = install.root + QStringLiteral("/started.txt");
    if (started_here) {
        QVERIFY(ok);
        // A successful return only means the launch was made, not that the script has already run,
        // so its file is polled for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 10000);
    } else {
        QVERIFY(!ok);
        // Both elevated rows expect the same text, whether the shell was said to be there or not.
        QCOMPARE(message, QStringLiteral("Launch failed: ") + LAUNCH_NOT_ELEVATED_TEXT);
        // A start would show as the report file; the wait ends as soon as it appears.
        QVERIFY(!QTest::qWaitFor([&] { return QFileInfo::exists(report); }, 1000));
    }
}

void TestLauncherStart::finish_page_offers_start_only_when_possible_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("shell");
    QTest::addColumn<bool>("offered");
    QTest::newRow("normal instance") << false << false << true;
    QTest::newRow("elevated, shell there") << true << true << true;
    QTest::newRow("elevated, no shell") << true << false << false;
}

void TestLauncherStart::finish_page_offers_start_only_when_possible()
{
    QFETCH(bool, elevated);
    QFETCH(bool, shell);
    QFETCH(bool, offered);
    set_launcher_start_facts_override(LauncherStartFacts { elevated, shell });
    InstallerWizard w;
    // State and facts are set before show(), because showing a QWizard enters its start page and
    // initialises it. Changes made afterwards could come too late for what the page offers.
    w.state().set_install_success(true);
    w.state().set_install_message(QStringLiteral("Installation completed successfully!"));
    // Makes the finish page the first one entered, so no earlier page has to be filled in or run.
    w.setStartId(FINISH_PAGE_ID);
    w.show();
    auto* page = qobject_cast<FinishPage*>(w.currentPage());
    QVERIFY(page);
    // isVisibleTo() asks whether the box would show if the page did, so the result does not depend
    // on the window being mapped. The box stays in place in every row; when no start is possible
    // it is disabled and unchecked, not hidden.
    QVERIFY(child<QCheckBox>(page, "start_checkbox")->isVisibleTo(page));
    QCOMPARE(child<QCheckBox>(page, "start_checkbox")->isEnabled(), offered);
    QCOMPARE(child<QCheckBox>(page, "start_checkbox")->isChecked(), offered);
    // The wizard state must agree with the box from the beginning, without a click: an elevated
    // instance without a shell must not leave a start requested behind a greyed box.
    QCOMPARE(w.state().start_launcher_after_finish(), offered);
    QCOMPARE(child<QLabel>(page, "start_note")->isVisibleTo(page), !offered);
    QCOMPARE(
        child<QLabel>(page, "start_note")->text(), offered ? QString() : LAUNCH_NOT_ELEVATED_TEXT);
    w.reject();
}

// The wizard is made of widgets, so this test needs the full application object, not the GUI-less
// one.
QTEST_MAIN(TestLauncherStart)
#include "tst_launcher_start.moc"
