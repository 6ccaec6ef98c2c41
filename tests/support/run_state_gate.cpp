#include "support/run_state_gate.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

#include <atomic>

namespace jov::test {

namespace {
// Bound on every wait: a check that never comes, or is never let go, ends the wait.
constexpr int GATE_WAIT_MS = 10000;
// Tokens enough for every answer of a test once the gate is open.
constexpr int OPEN_TOKENS = 1 << 20;
} // namespace

struct RunStateGate::Shared {
    QSemaphore arrived;
    QSemaphore go;
    std::atomic<bool> running { false };
    mutable QMutex mutex;
    QThread* last_thread = nullptr;
};

RunStateGate::RunStateGate(bool running, ProcessRunningOverride after)
    : _shared(std::make_shared<Shared>())
    , _after(std::move(after))
{
    _shared->running = running;
    set_process_running_override([shared = _shared](const QString&) {
        {
            QMutexLocker lock(&shared->mutex);
            shared->last_thread = QThread::currentThread();
        }
        shared->arrived.release();
        shared->go.tryAcquire(1, GATE_WAIT_MS);
        return shared->running.load();
    });
}

RunStateGate::~RunStateGate()
{
    // A check still held goes at once; the seam's shared state lives as long as its answer.
    open();
    set_process_running_override(_after);
}

bool RunStateGate::wait_for_check()
{
    return _shared->arrived.tryAcquire(1, GATE_WAIT_MS);
}

void RunStateGate::release()
{
    _shared->go.release();
}

void RunStateGate::open()
{
    _shared->go.release(OPEN_TOKENS);
}

QThread* RunStateGate::last_thread() const
{
    QMutexLocker lock(&_shared->mutex);
    return _shared->last_thread;
}

} // namespace jov::test
