// The owner of a worker thread never lets the thread outlive it, even when the worker's current
// step takes longer than the wait after which it reports so.
#include "core/worker_thread.h"

#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <thread>

using namespace jov;

namespace {

std::atomic_bool step_ended { false };
std::atomic_bool worker_deleted_after_step { false };

class SlowStep : public QObject {
    Q_OBJECT
public:
    ~SlowStep() override { worker_deleted_after_step = step_ended.load(); }
    void stop() { _stop = true; }
    void run()
    {
        Q_EMIT started();
        // A step that cannot be cut short (a flush): it ends in its own time, stop or not.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        step_ended = true;
        Q_EMIT done();
    }
Q_SIGNALS:
    void started();
    void done();

private:
    std::atomic_bool _stop { false };
};

} // namespace

class TestWorkerThread : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_step_longer_than_the_stop_wait_is_waited_out();
};

void TestWorkerThread::a_step_longer_than_the_stop_wait_is_waited_out()
{
    {
        auto* worker = new SlowStep;
        WorkerThread<SlowStep> holder(
            worker, &SlowStep::run, &SlowStep::done, std::chrono::milliseconds(20));
        std::atomic_bool started { false };
        QObject::connect(
            worker, &SlowStep::started, worker, [&started] { started = true; },
            Qt::DirectConnection);
        holder.start();
        QTRY_VERIFY_WITH_TIMEOUT(started.load(), 10000);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("has not stopped within 20 ms")));
    }
    // The owner is gone only after the step ended, the worker deleted after it, no thread left.
    QVERIFY(step_ended.load());
    QVERIFY(worker_deleted_after_step.load());
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_worker_thread.moc"
