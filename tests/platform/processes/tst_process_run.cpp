// The hidden run with its output captured, on this system (the Windows rig checks the Win32
// one in tests/windows/process_run_test.cpp).
#include "platform/processes/process_run.h"

#include <QTest>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/wait.h>
#endif

using namespace jov::platform;

class TestProcessRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
#ifdef Q_OS_WIN
    void initTestCase()
    {
        QSKIP("the Windows rig checks the Win32 run");
    }
#else
    void captures_output_and_exit_code();
    void a_hung_program_is_ended_at_the_time_limit();
    void a_missing_program_gives_nothing();
#endif
};

#ifndef Q_OS_WIN
void TestProcessRun::captures_output_and_exit_code()
{
    const auto run = run_hidden_capture(
        "/bin/sh", { "-c", "printf 'out\\n'; printf 'err\\n' >&2; read x; exit 3" });
    QVERIFY(run.has_value());
    QCOMPARE(run->exit_code, 3ul);
    QCOMPARE(QByteArray::fromStdString(run->output), QByteArray("out\nerr\n"));
}

void TestProcessRun::a_hung_program_is_ended_at_the_time_limit()
{
    // It writes first, then never ends (follows a file that never grows): only the limit ends it.
    const auto run = run_hidden_capture("/bin/sh", { "-c", "echo started; exec tail -f /dev/null" },
        std::chrono::milliseconds(300));
    QVERIFY(!run.has_value());
    // Ended and waited for: no child of ours is left, not even as a zombie.
    errno = 0;
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
}

void TestProcessRun::a_missing_program_gives_nothing()
{
    QVERIFY(!run_hidden_capture("/nonexistent/tasklist.exe", {}).has_value());
    QVERIFY(!run_hidden_capture("", {}).has_value());
}
#endif

QTEST_GUILESS_MAIN(TestProcessRun)
#include "tst_process_run.moc"
