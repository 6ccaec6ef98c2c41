// One run per launcher, with a second real process as the other run.
#include "core/install/run_lock.h"
#include "core/launcher/process_check.h"
#include "core/wizard_state.h"
#include "gui/install_page.h"
#include "gui/installer_wizard.h"
#include "support/asar_archive.h"
#include "support/fake_launcher.h"
#include "support/loopback_server.h"
#include "support/modal.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace jov;
using namespace jov::test;

namespace {

// In the child: take the lock of the folder named here, say how it went on one line, hold it
// until told to let go (a line on standard input, or standard input closed).
const char* const CHILD_ENV = "JOV_RUN_LOCK_CHILD_FOLDER";

// The exit code is 0 whatever the outcome; the parent learns the result only from the printed
// line. The lock is a local, so it is held for as long as this function has not returned.
int run_child(const QString& folder)
{
    RunLock::Outcome outcome = RunLock::Outcome::unavailable;
    std::unique_ptr<RunLock> lock = RunLock::acquire(folder, &outcome);
    const char* said = outcome == RunLock::Outcome::acquired ? "acquired"
        : outcome == RunLock::Outcome::held_by_other_run     ? "held"
                                                             : "unavailable";
    // The flush in std::endl matters: the parent waits for this line on a pipe, and text left in
    // the buffer would keep both sides waiting for each other.
    std::cout << said << std::endl;
    std::string line;
    // Returns on a line as well as at the end of input, so the parent can release the child by
    // writing to it or by closing its write channel.
    std::getline(std::cin, line);
    return 0;
}

// What the loopback server hands out as the download; the archive on disk is compared with it byte
// for byte after a run.
const QByteArray NEW_ASAR = asar_of("new mod build archive\n");

// A file that cannot be opened reads as empty, so a missing file fails any comparison with content
// that is not empty.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test works on a new fake launcher folder. Where another run is needed, the test starts this
// same program again, and main() turns that copy into the lock holder.
class TestRunLock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void other_process_holding_refuses_this_one();
    void lock_of_a_killed_process_does_not_block();
    void held_here_refuses_other_process();
    void second_lock_in_one_process_is_refused();
    void missing_folder_is_unavailable_and_makes_nothing();
    void lock_file_names_its_holder();
    void released_lock_removes_its_file();
    void install_page_refuses_while_other_run_holds();
    void install_page_holds_lock_for_the_run();

private:
    // Starts a child on `folder` and waits for its one-line answer.
    QString start_child(QProcess& child, const QString& folder);

    // Owns the temporary tree that the paths in _inst point into; they are of no use once
    // cleanup() has reset it. A pointer, so that init() can make a new tree for each test.
    std::unique_ptr<FakeLauncherDir> _dir;
    FakeInstall _inst;
};

void TestRunLock::init()
{
    _dir = std::make_unique<FakeLauncherDir>();
    _inst = _dir->install(QStringLiteral("RSI Launcher"));
    // An empty path means the fake launcher could not be set up; a failure here keeps the test
    // itself from running.
    QVERIFY(!_inst.asar.isEmpty());
}

void TestRunLock::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, when a message box may still be open. The
    // event loop gets up to five seconds to close it before the folder goes.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
    _dir.reset();
}

// Gives the child's word ("acquired", "held" or "unavailable"), or a text that is none of these,
// so that the caller's comparison fails and prints it. The caller owns the process and has to end
// it.
QString TestRunLock::start_child(QProcess& child, const QString& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable is what makes main() act as the child. It is set for the child alone, not for
    // the test process.
    env.insert(QString::fromLatin1(CHILD_ENV), folder);
    child.setProcessEnvironment(env);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.start();
    if (!child.waitForStarted(60000))
        return QStringLiteral("(not started)");
    // Output may arrive in parts, so one waitForReadyRead() need not bring a whole line. The
    // deadline covers all the waits together; if it runs out, the answer is an empty string.
    // Trimming removes the line end, be it "\n" or "\r\n".
    QDeadlineTimer deadline(10000);
    while (!child.canReadLine() && !deadline.hasExpired())
        child.waitForReadyRead(int(deadline.remainingTime()));
    return QString::fromUtf8(child.readLine()).trimmed();
}

void TestRunLock::other_process_holding_refuses_this_one()
{
    QProcess child;
    QCOMPARE(start_child(child, _inst.resources), QStringLiteral("acquired"));

    // Starts with the opposite of what is expected, so the comparison below also proves that
    // acquire() sets the outcome.
    RunLock::Outcome outcome = RunLock::Outcome::acquired;
    QVERIFY(RunLock::acquire(_inst.resources, &outcome) == nullptr);
    QCOMPARE(outcome, RunLock::Outcome::held_by_other_run);

    // Once the other run has ended normally, the lock is free again.
    child.write("release\n");
    // The child has let go of its lock by the time it has exited; trying before that could still
    // find it held.
    QVERIFY(child.waitForFinished(60000));
    // The lock returned here is a temporary and is released again at the end of the statement.
    QVERIFY(RunLock::acquire(_inst.resources, &outcome) != nullptr);
    QCOMPARE(outcome, RunLock::Outcome::acquired);
}

void TestRunLock::lock_of_a_killed_process_does_not_block()
{
    QProcess child;
    QCOMPARE(start_child(child, _inst.resources), QStringLiteral("acquired"));
    // A killed process runs no destructors, so its lock file stays behind, unlike after a normal
    // end.
    child.kill();
    QVERIFY(child.waitForFinished(60000));
    // The file is still there, naming a process that no longer exists.
    QVERIFY(QFile::exists(run_lock_path(_inst.resources)));
    RunLock::Outcome outcome = RunLock::Outcome::held_by_other_run;
    QVERIFY(RunLock::acquire(_inst.resources, &outcome) != nullptr);
    QCOMPARE(outcome, RunLock::Outcome::acquired);
}

void TestRunLock::held_here_refuses_other_process()
{
    std::unique_ptr<RunLock> mine = RunLock::acquire(_inst.resources);
    QVERIFY(mine);
    QProcess child;
    QCOMPARE(start_child(child, _inst.resources), QStringLiteral("held"));
    // Closing the channel ends the child's wait for a line. It never had the lock, so there is
    // nothing to release.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(60000));

    // Another launcher's folder is not affected.
    const FakeInstall other = _dir->install(QStringLiteral("Other Launcher"));
    QProcess second;
    QCOMPARE(start_child(second, other.resources), QStringLiteral("acquired"));
    second.closeWriteChannel();
    QVERIFY(second.waitForFinished(60000));
}

// The lock counts per folder and not per process: a second attempt from the same process is turned
// down just like one from another.
void TestRunLock::second_lock_in_one_process_is_refused()
{
    std::unique_ptr<RunLock> first = RunLock::acquire(_inst.resources);
    QVERIFY(first);
    QCOMPARE(first->folder(), _inst.resources);
    RunLock::Outcome outcome = RunLock::Outcome::acquired;
    QVERIFY(RunLock::acquire(_inst.resources, &outcome) == nullptr);
    QCOMPARE(outcome, RunLock::Outcome::held_by_other_run);
    // Destroying the first lock has to be enough to free the folder within the same process.
    first.reset();
    QVERIFY(RunLock::acquire(_inst.resources, &outcome) != nullptr);
}

// A folder that does not exist is reported apart from one that is held, and trying to lock it must
// not create it.
void TestRunLock::missing_folder_is_unavailable_and_makes_nothing()
{
    const QString missing = _dir->path(QStringLiteral("no such folder"));
    RunLock::Outcome outcome = RunLock::Outcome::acquired;
    QVERIFY(RunLock::acquire(missing, &outcome) == nullptr);
    QCOMPARE(outcome, RunLock::Outcome::unavailable);
    QVERIFY(!QFileInfo::exists(missing));
}

void TestRunLock::lock_file_names_its_holder()
{
    std::unique_ptr<RunLock> lock = RunLock::acquire(_inst.resources);
    QVERIFY(lock);
    const QByteArray content = read_all(run_lock_path(_inst.resources));
    // The line end after the number belongs to the check: with pid 123, a file that says "pid
    // 1234" must not pass.
    QVERIFY2(
        content.startsWith("pid " + QByteArray::number(QCoreApplication::applicationPid()) + "\n"),
        content.constData());
    // The line break in front makes sure that "started" opens a line of its own; the value after
    // it is not checked.
    QVERIFY(content.contains("\nstarted "));
}

void TestRunLock::released_lock_removes_its_file()
{
    std::unique_ptr<RunLock> lock = RunLock::acquire(_inst.resources);
    QVERIFY(lock);
    QVERIFY(QFile::exists(run_lock_path(_inst.resources)));
    // The file goes with the lock object, not only with the process.
    lock.reset();
    QVERIFY(!QFile::exists(run_lock_path(_inst.resources)));
    // And the next run takes it as if nothing had been there.
    QVERIFY(RunLock::acquire(_inst.resources) != nullptr);
}

void TestRunLock::install_page_refuses_while_other_run_holds()
{
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(QStringLiteral("/build.asar"), Route::ok(Body::bytes(NEW_ASAR)));

    QProcess child;
    QCOMPARE(start_child(child, _inst.resources), QStringLiteral("acquired"));
    // Listed after the child has taken the lock, so its lock file is already counted and anything
    // extra found later comes from the wizard.
    const QStringList before
        = QDir(_inst.resources).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    InstallerWizard w;
    // The wizard starts right at the install page, so the values the earlier pages would have
    // collected are put in by hand.
    w.state().set_asar_path(_inst.asar);
    w.state().set_download_url(server.url(QStringLiteral("/build.asar")).toString());
    w.state().set_build_id(QStringLiteral("jov-stable:2.3.1"));
    w.setStartId(INSTALL_PAGE_ID);
    SeenBox seen;
    // Set up before show(), so that it is in place when the refusal box opens; a modal box would
    // otherwise wait for a click nobody makes.
    accept_modal_boxes(this, &seen);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, 5000);
    QCOMPARE(seen.title, QStringLiteral("JOV Installer"));
    QCOMPARE(seen.text, run_lock_held_message(_inst.resources));
    QVERIFY(seen.text.contains(QDir::toNativeSeparators(_inst.resources)));

    auto* page = qobject_cast<InstallPage*>(w.currentPage());
    QVERIFY(page);
    // The refusal comes before any worker is made, and the page does not claim a lock it failed to
    // get.
    QVERIFY(page->worker() == nullptr);
    QVERIFY(!page->holds_run_lock());
    // Touches nothing: no probe, no backups folder, no download, the archive as it was.
    QCOMPARE(
        QDir(_inst.resources).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        before);
    QCOMPARE(server.request_count(QStringLiteral("/build.asar")), 0);
    QCOMPARE(read_all(_inst.asar), FAKE_ASAR_CONTENT);
    // Closes the wizard while the child still holds the lock; only then is the child released.
    w.reject();

    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(60000));
}

void TestRunLock::install_page_holds_lock_for_the_run()
{
    LoopbackServer server;
    QVERIFY(server.start());
    server.set_route(QStringLiteral("/build.asar"), Route::ok(Body::bytes(NEW_ASAR)));
    {
        // The inner block destroys the wizard before the last child is started.
        InstallerWizard w;
        w.state().set_asar_path(_inst.asar);
        w.state().set_download_url(server.url(QStringLiteral("/build.asar")).toString());
        w.state().set_build_id(QStringLiteral("jov-stable:2.3.1"));
        w.setStartId(INSTALL_PAGE_ID);
        w.show();
        auto* page = qobject_cast<InstallPage*>(w.currentPage());
        QTRY_VERIFY_WITH_TIMEOUT(page->isComplete(), 10000);
        QCOMPARE(read_all(_inst.asar), NEW_ASAR);
        // Still held after the run, until the wizard goes: another process is refused.
        QVERIFY(page->holds_run_lock());
        QProcess child;
        QCOMPARE(start_child(child, _inst.resources), QStringLiteral("held"));
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(60000));
        // Closing the wizard ends the run, even before the wizard object goes.
        w.reject();
        QVERIFY(!page->holds_run_lock());
    }
    // The folder is free for another process once the wizard has gone.
    QProcess after;
    QCOMPARE(start_child(after, _inst.resources), QStringLiteral("acquired"));
    after.closeWriteChannel();
    QVERIFY(after.waitForFinished(60000));
}

// Written out instead of using QTEST_MAIN, because the same executable also serves as the child
// process.
int main(int argc, char** argv)
{
    // Asked first, before any application object exists: a child must not run the tests, and it
    // needs no GUI.
    const QByteArray child_folder = qgetenv(CHILD_ENV);
    if (!child_folder.isEmpty()) {
        QCoreApplication app(argc, argv);
        return run_child(QString::fromUtf8(child_folder));
    }
    QApplication app(argc, argv);
    // The worker clears the launcher's update-suppress flag below APPDATA: a temp folder here.
    QTemporaryDir appdata;
    // Set before the tests run. The temporary folder is a local of main() and so outlives all of
    // them.
    qputenv("APPDATA", QFile::encodeName(appdata.path()));
    // The launcher never runs here; the page's process check asks this instead of the system.
    set_process_running_override([](const QString&) { return false; });
    TestRunLock t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_run_lock.moc"
