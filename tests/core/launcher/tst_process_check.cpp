// The launcher process check, the executable of an archive, and starting the launcher: the
// real start of a program in its install root, on this system.
#include "core/launcher/launcher_start.h"
#include "core/launcher/process_check.h"
#include "support/fake_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <system_error>

using namespace jov;
using jov::test::FakeLauncherDir;
using jov::test::native;

namespace {
// A launcher that only notes the folder it was started in, beside itself.
const QByteArray RECORDING_LAUNCHER = QByteArrayLiteral(
    "#!/bin/sh\npwd -P > \"$(dirname \"$0\")/started_in.tmp\"\n"
    "mv \"$(dirname \"$0\")/started_in.tmp\" \"$(dirname \"$0\")/started_in.txt\"\n");

// Replaces all permissions with read, write and execute for the owner. Scripts need read as well
// as execute, since the shell named in their first line opens the file itself.
bool make_executable(const QString& path)
{
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// An unreadable file and an empty one both give an empty array; callers that must tell them apart
// check for the file first or verify that the result is not empty.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestProcessCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The launches here are a user's without administrator rights, on every system (Wine runs
    // every program elevated, which would hand them to the desktop shell).
    void initTestCase() { set_launcher_start_facts_override(LauncherStartFacts { false, false }); }
    void cleanupTestCase() { set_launcher_start_facts_override(std::nullopt); }
    void cleanup();
    void tasklist_output_data();
    void tasklist_output();
    void tasklist_answer_data();
    void tasklist_answer();
    void running_launcher_is_seen();
    void nothing_runs_on_this_system();
    void tasklist_answer_through_a_real_run_data();
    void tasklist_answer_through_a_real_run();
    void program_that_cannot_start_is_no_answer();
    void override_answers_in_place_of_tasklist();
    void exe_of_an_archive_data();
    void exe_of_an_archive();
    void launch_starts_in_the_install_root();
    void launch_without_executable_data();
    void launch_without_executable();
    void launch_failure_carries_the_system_error();
};

// Runs after each test and data row, also after a failed check. That matters for the override that
// captures a local list by reference: left in place, it would outlive the list and write to a dead
// object.
void TestProcessCheck::cleanup()
{
    set_process_running_override({});
}

void TestProcessCheck::tasklist_output_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("running");
    QTest::newRow("no match: information line only")
        << QByteArrayLiteral("INFO: No tasks are running which match the specified criteria.\r\n")
        << false;
    QTest::newRow("CSV line") << QByteArrayLiteral(
        "\"RSI Launcher.exe\",\"4242\",\"Console\",\"1\",\"120,000 K\"\r\n")
                              << true;
    QTest::newRow("lower case") << QByteArrayLiteral(
        "\"rsi launcher.exe\",\"4242\",\"Console\",\"1\",\"120,000 K\"\r\n")
                                << true;
    // Once \xFF and the lone \xC3 are dropped, the name reads RSI Launcher.exe again. A
    // replacement character left after RSI would break the match and fail this row.
    QTest::newRow("undecodable bytes dropped")
        << QByteArrayLiteral("\"RSI\xFF Launcher.exe\xC3\",\"1\"") << true;
    // The wanted name is not contained in this one, because Helper stands before the extension; a
    // match on RSI Launcher alone would wrongly say true.
    QTest::newRow("other image") << QByteArrayLiteral("\"RSI Launcher Helper.exe\",\"1\"") << false;
    QTest::newRow("empty output") << QByteArray() << false;
}

void TestProcessCheck::tasklist_output()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, running);
    QCOMPARE(jov::tasklist_output_names_image(output, QStringLiteral("RSI Launcher.exe")), running);
}

// Unlike the yes-or-no test above, this one separates "not running" from "no answer". Zero needs
// the line saying that no tasks match; silence, blank lines, an error or a different image prove
// nothing either way and give -1.
void TestProcessCheck::tasklist_answer_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("answer"); // 1 running, 0 not running, -1 no answer
    QTest::newRow("task line") << QByteArrayLiteral(
        "\"RSI Launcher.exe\",\"4242\",\"Console\",\"1\",\"120,000 K\"\r\n")
                               << 1;
    QTest::newRow("no tasks line")
        << QByteArrayLiteral("INFO: No tasks are running which match the specified criteria.\r\n")
        << 0;
    // The information line counts even when a blank line and leading spaces come before it, so the
    // reader cannot rely on the first bytes of the output.
    QTest::newRow("no tasks line after a blank line")
        << QByteArrayLiteral("\r\n  INFO: No tasks are running which match the criteria.\r\n") << 0;
    QTest::newRow("nothing at all (Wine)") << QByteArray() << -1;
    QTest::newRow("blank lines only") << QByteArrayLiteral("\r\n\r\n") << -1;
    // The same text gives false in tasklist_output. Here it is -1, because it neither names the
    // image nor says that no tasks match.
    QTest::newRow("other image only")
        << QByteArrayLiteral("\"RSI Launcher Helper.exe\",\"1\"") << -1;
    QTest::newRow("an error instead") << QByteArrayLiteral("ERROR: Invalid argument.\r\n") << -1;
}

void TestProcessCheck::tasklist_answer()
{
    QFETCH(QByteArray, output);
    QFETCH(int, answer);
    const std::optional<bool> got
        = jov::tasklist_answer(output, QStringLiteral("RSI Launcher.exe"));
    // Folds the three states into one number so that a failure prints both values. An empty
    // optional becomes -1 and is not dereferenced.
    QCOMPARE(got.has_value() ? int(*got) : -1, answer);
}

void TestProcessCheck::running_launcher_is_seen()
{
#ifndef Q_OS_WIN
    QSKIP("the process check asks the Windows process list; elsewhere nothing runs");
#else
    // A real launcher process, seen by tasklist or, where tasklist says nothing (Wine), by the
    // process snapshot; gone once it has ended.
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const auto install = dir.install(QStringLiteral("Launcher"));
    // QFile::copy does not overwrite an existing file, so the placeholder executable has to go
    // before the real program takes its name.
    QVERIFY(QFile::remove(install.exe));
    QVERIFY(QFile::copy(
        QCoreApplication::applicationDirPath() + QStringLiteral("/versioned_rsi_launcher.exe"),
        install.exe));
    // The starting point must be "not running", or the later positive answer would prove nothing.
    // A launcher already open on the machine therefore fails the test here.
    QVERIFY(!is_process_running_windows(QStringLiteral("RSI Launcher.exe")));
    QProcess launcher;
    launcher.setWorkingDirectory(install.root);
    launcher.start(install.exe, { QStringLiteral("--stay") });
    QVERIFY(launcher.waitForStarted(60000));
    // The report file shows that the program has got as far as running its own code, not merely
    // that a process was created, before the process list is asked.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(install.root + QStringLiteral("/launched.txt")), 10000);
    QVERIFY(is_process_running_windows(QStringLiteral("RSI Launcher.exe")));
    // The image name is compared without regard to case, but it has to be complete: the next check
    // leaves out .exe and must not match.
    QVERIFY(is_process_running_windows(QStringLiteral("rsi launcher.exe")));
    QVERIFY(!is_process_running_windows(QStringLiteral("RSI Launcher")));
    launcher.kill();
    QVERIFY(launcher.waitForFinished(60000));
    // Polled instead of asked once, so a process list that drops the ended process a little late
    // does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(
        !is_process_running_windows(QStringLiteral("RSI Launcher.exe")), 10000);
#endif
}

void TestProcessCheck::nothing_runs_on_this_system()
{
#ifdef Q_OS_WIN
    QSKIP("plants shell scripts on the search path of a system where nothing is asked");
#endif
    // A tasklist on the search path would note that it ran; it must not.
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString marker = dir.path(QStringLiteral("tasklist_ran"));
    // The script betrays a run in two ways: it creates the marker, and it prints the image name,
    // which could turn the answer into "running". The marker also catches a run whose output was
    // ignored.
    const QByteArray script
        = "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\necho 'RSI Launcher.exe'\n";
    // Both spellings are planted, so a lookup with or without the extension would find a script.
    for (const QString& name : { QStringLiteral("tasklist"), QStringLiteral("tasklist.exe") })
        QVERIFY(make_executable(dir.file(QStringLiteral("bin/") + name, script)));
    const QByteArray old_path = qgetenv("PATH");
    // The planted folder goes in front, so its scripts would win over any program of the same name
    // further along the path.
    qputenv("PATH", dir.path(QStringLiteral("bin")).toUtf8() + ':' + old_path);
    const bool running = is_process_running_windows(QStringLiteral("RSI Launcher.exe"));
    // Restored before the first check, because a failing QVERIFY returns at once and would leave
    // the changed search path to the tests that follow.
    qputenv("PATH", old_path);
    QVERIFY(!running);
    QVERIFY(!QFileInfo::exists(marker));
}

// Repeats the answers of tasklist_answer_data with a real process in between, and adds what only a
// process has: a second output stream and an exit code. The doubled backslashes reach the shell as
// \r\n, which printf turns into the line ending.
void TestProcessCheck::tasklist_answer_through_a_real_run_data()
{
    QTest::addColumn<QByteArray>("body"); // shell commands that stand in for tasklist
    QTest::addColumn<int>("answer"); // 1 running, 0 not running, -1 no answer
    QTest::newRow("task line") << QByteArrayLiteral(
        "printf '\"RSI Launcher.exe\",\"4242\",\"Console\",\"1\",\"120,000 K\"\\r\\n'")
                               << 1;
    QTest::newRow("no tasks line") << QByteArrayLiteral(
        "printf 'INFO: No tasks are running which match the specified criteria.\\r\\n'")
                                   << 0;
    // A task line counts on either stream, so standard error has to be read along with standard
    // output.
    QTest::newRow("task line on standard error")
        << QByteArrayLiteral("printf '\"RSI Launcher.exe\",\"1\"\\n' >&2") << 1;
    // The exit code outranks the text: the line names the image, yet a failed run gives no answer.
    QTest::newRow("task line, then failure")
        << QByteArrayLiteral("printf '\"RSI Launcher.exe\",\"1\"\\n'; exit 1") << -1;
    QTest::newRow("other image") << QByteArrayLiteral("printf '\"RSI Launcher Helper.exe\"\\n'")
                                 << -1;
    QTest::newRow("silent (Wine)") << QByteArray() << -1;
}

void TestProcessCheck::tasklist_answer_through_a_real_run()
{
#ifdef Q_OS_WIN
    QSKIP("a shell script stands in for tasklist here, which Windows cannot run");
#endif
    QFETCH(QByteArray, body);
    QFETCH(int, answer);
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    // The stand-in also keeps its arguments, one a line, to show they arrive intact.
    const QString args_file = dir.path(QStringLiteral("args.txt"));
    // The loop's output goes to the file, so only the body's output reaches the caller. The script
    // ends with the status of its last command; with an empty body that is the loop's 0, so the
    // silent row tests missing output and not a failed run.
    const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
        + args_file.toUtf8() + "'\n" + body + "\n";
    const QString program = dir.file(QStringLiteral("tasklist"), script);
    QVERIFY(make_executable(program));
    const std::optional<bool> got
        = tasklist_says_running(program.toStdString(), QStringLiteral("RSI Launcher.exe"));
    QCOMPARE(got.has_value() ? int(*got) : -1, answer);
    // Five arguments must arrive in this order. The filter is a single one in spite of its blanks:
    // split at them, it would fill four lines, IMAGENAME, eq, RSI and Launcher.exe.
    QCOMPARE(read_all(args_file),
        QByteArrayLiteral("/NH\n/FO\nCSV\n/FI\nIMAGENAME eq RSI Launcher.exe\n"));
}

// Two ways for a start to fail: a file without execute permission and a path that does not exist.
// Both must give an empty optional, not false, since nothing was learned about the launcher. The
// first file holds the image name, so reading it instead of running it would show up as an answer.
void TestProcessCheck::program_that_cannot_start_is_no_answer()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const QString not_executable = dir.file(QStringLiteral("tasklist"), "\"RSI Launcher.exe\"\n");
    QVERIFY(!tasklist_says_running(not_executable.toStdString(), QStringLiteral("RSI Launcher.exe"))
                 .has_value());
    QVERIFY(!tasklist_says_running(
        dir.path(QStringLiteral("missing")).toStdString(), QStringLiteral("RSI Launcher.exe"))
                 .has_value());
}

// The override must receive the image name unchanged and be asked exactly once per check, which
// the one-entry list proves.
void TestProcessCheck::override_answers_in_place_of_tasklist()
{
    QStringList asked;
    set_process_running_override([&](const QString& image) {
        asked.append(image);
        return true;
    });
    QVERIFY(is_process_running_windows(QStringLiteral("RSI Launcher.exe")));
    QCOMPARE(asked, QStringList { QStringLiteral("RSI Launcher.exe") });
    // An empty function removes the override, and the real check answers again. The last line thus
    // expects that no launcher is running on the machine.
    set_process_running_override({});
    QVERIFY(!is_process_running_windows(QStringLiteral("RSI Launcher.exe")));
}

// The path may name the archive, the install folder or another file inside it; the executable is
// found from each. It is not found for an archive that lies outside an install, nor for a path
// that does not exist.
void TestProcessCheck::exe_of_an_archive_data()
{
    QTest::addColumn<QString>("rel"); // below the temp folder
    QTest::addColumn<bool>("quoted"); // typed with blanks and double quotes around it
    QTest::addColumn<bool>("found");
    QTest::newRow("archive") << QStringLiteral("Launcher/resources/app.asar") << false << true;
    QTest::newRow("install folder") << QStringLiteral("Launcher") << false << true;
    QTest::newRow("other file in the install")
        << QStringLiteral("Launcher/notes.txt") << false << true;
    QTest::newRow("quoted with blanks")
        << QStringLiteral("Launcher/resources/app.asar") << true << true;
    QTest::newRow("outside any install") << QStringLiteral("Elsewhere/app.asar") << false << false;
    QTest::newRow("missing") << QStringLiteral("Nowhere/resources/app.asar") << false << false;
}

void TestProcessCheck::exe_of_an_archive()
{
    QFETCH(QString, rel);
    QFETCH(bool, quoted);
    QFETCH(bool, found);
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const auto install = dir.install(QStringLiteral("Launcher"));
    dir.file(QStringLiteral("Launcher/notes.txt"));
    // An archive with the right name but no install around it: the name alone must not be enough.
    // The Nowhere folder of the last row is deliberately not created.
    dir.file(QStringLiteral("Elsewhere/app.asar"));
    // A quoted row turns the path P into blank, quote, P, quote, blank, as a user might paste it;
    // the lookup has to strip both layers.
    const QString text
        = quoted ? QStringLiteral(" \"") + dir.path(rel) + QStringLiteral("\" ") : dir.path(rel);

    const std::optional<QString> exe = resolve_rsi_exe_from_asar(text);
    QCOMPARE(exe.has_value(), found);
    // The optional is dereferenced only when a result is expected; the comparison above has
    // already returned if there is none.
    if (found)
        QCOMPARE(*exe, native(install.exe));
}

void TestProcessCheck::launch_starts_in_the_install_root()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
#ifdef Q_OS_WIN
    // Our stand-in program, which writes its command line and folder to launched.txt.
    const QByteArray launcher_program = read_all(
        QCoreApplication::applicationDirPath() + QStringLiteral("/versioned_rsi_launcher.exe"));
    QVERIFY(!launcher_program.isEmpty());
    const QString report_name = QStringLiteral("/launched.txt");
#else
    const QByteArray launcher_program = RECORDING_LAUNCHER;
    const QString report_name = QStringLiteral("/started_in.txt");
#endif
    // Both folder names contain blanks, so a launch that split the path at them would not find the
    // program.
    const auto install = dir.install(QStringLiteral("Roberts Space Industries/RSI Launcher"),
        jov::test::FAKE_ASAR_CONTENT, launcher_program);
    QVERIFY(make_executable(install.exe));
    // Started from elsewhere: the working folder must come from the install, not from us.
    QVERIFY(QDir::setCurrent(dir.folder(QStringLiteral("elsewhere"))));

    const auto [ok, message] = launch_rsi_launcher_from_asar(install.asar);
    // Moves out of the fake install's surroundings before any check can return, so later tests do
    // not inherit the folder. Windows also refuses to delete a folder that is a process's current
    // one.
    QDir::setCurrent(QDir::tempPath());
    QVERIFY(ok);
    QCOMPARE(message, QStringLiteral("RSI Launcher started."));
    const QString report = install.root + report_name;
    // The launch does not wait for the program, hence the polling. The shell script writes to a
    // .tmp file and renames it, so once the report exists under its final name its content is
    // complete.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 10000);
    const QStringList lines
        = QString::fromUtf8(read_all(report)).trimmed().split(QLatin1Char('\n'));
    // Only the last line is the folder, as the Windows program writes its command line before it.
    // Trimming removes the final line break, which would otherwise leave an empty last entry. The
    // script prints the path with symbolic links resolved, so install.root must be free of them to
    // match.
    QCOMPARE(QDir::fromNativeSeparators(lines.last()), install.root);
}

void TestProcessCheck::launch_without_executable_data()
{
    QTest::addColumn<bool>("empty_path");
    QTest::newRow("empty archive path") << true;
    QTest::newRow("executable gone") << false;
}

void TestProcessCheck::launch_without_executable()
{
    QFETCH(bool, empty_path);
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    const auto install = dir.install(QStringLiteral("Launcher"));
    // Removed for both rows. An empty archive path and an install that has lost its executable
    // must end in the same message, without a start being tried.
    QVERIFY(QFile::remove(install.exe));
    const auto [ok, message] = launch_rsi_launcher_from_asar(empty_path ? QString() : install.asar);
    QVERIFY(!ok);
    QCOMPARE(message, QStringLiteral("RSI Launcher.exe not found."));
}

void TestProcessCheck::launch_failure_carries_the_system_error()
{
    FakeLauncherDir dir;
    QVERIFY(dir.isValid());
    // Present, but nothing the system can start: an executable file in no format it knows.
    const auto install = dir.install(QStringLiteral("Launcher"), jov::test::FAKE_ASAR_CONTENT,
        QByteArrayLiteral("\x01\x02\x03 not a program"));
    // Without execute permission the start would fail with a permission error, and the format of
    // the file would not come into play.
    QVERIFY(make_executable(install.exe));
    const auto [ok, message] = launch_rsi_launcher_from_asar(install.asar);
    QVERIFY(!ok);
    QVERIFY2(message.startsWith(QStringLiteral("Launch failed: ")), qPrintable(message));
    // The prefix alone is not enough: some text from the system must follow it.
    QVERIFY2(message.size() > QStringLiteral("Launch failed: ").size(), qPrintable(message));
#ifndef Q_OS_WIN // there the text is the system's own message for a bad executable format
    // The expected text is built from ENOEXEC on the running system, so it does not depend on
    // fixed wording. It also shows that the file is not passed to a shell as a fallback, which
    // execvp would do for an unknown format.
    QCOMPARE(message,
        QStringLiteral("Launch failed: ")
            + QString::fromStdString(std::generic_category().message(ENOEXEC)));
#endif
}

// No widgets are used, so a core application is enough and no display is needed. An application
// object is still required, for applicationDirPath() among others.
QTEST_GUILESS_MAIN(TestProcessCheck)
#include "tst_process_check.moc"
