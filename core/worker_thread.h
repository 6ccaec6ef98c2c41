// The owner of one worker thread: it makes the thread, moves a parent-less worker onto it,
// ends the thread straight from the worker's thread when the run is done, and on destruction
// asks the worker to stop, quits the thread and waits until it has ended, so neither outlives
// the object that started them. Long steps look at the stop request often, so the wait is
// short; one that takes longer is reported and still waited for.
#pragma once

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>

namespace jov {

// How long the owner's destructor waits for a worker that was asked to stop before it says so
// in the log (it goes on waiting).
inline constexpr std::chrono::milliseconds WORKER_STOP_WAIT { 5000 };

class WorkerThreadBase {
public:
    WorkerThreadBase(const WorkerThreadBase&) = delete;
    WorkerThreadBase& operator=(const WorkerThreadBase&) = delete;
    ~WorkerThreadBase();

    void start();
    QThread* thread() const { return _thread; }
    // Started and not yet finished.
    bool is_running() const;
    // Started once and ended since.
    bool is_finished() const;

protected:
    WorkerThreadBase(
        QObject* worker, std::function<void()> ask_stop, std::chrono::milliseconds stop_wait);

    QThread* _thread = nullptr;
    QObject* _worker = nullptr;

private:
    std::function<void()> _ask_stop;
    std::chrono::milliseconds _stop_wait;
};

template <typename Worker> class WorkerThread : public WorkerThreadBase {
public:
    // Takes `worker` (it must have no parent). `run` is called on the new thread when it
    // starts; `done`, the worker's last signal of a run, quits the thread from that thread
    // itself, so the thread ends even while the window's thread sits in a modal box. A
    // worker with a thread-safe `stop()` is asked to stop before the destructor quits.
    template <typename... DoneArgs>
    WorkerThread(Worker* worker, void (Worker::*run)(), void (Worker::*done)(DoneArgs...),
        std::chrono::milliseconds stop_wait = WORKER_STOP_WAIT)
        : WorkerThreadBase(worker, stopper(worker), stop_wait)
    {
        QObject::connect(_thread, &QThread::started, worker, run);
        QObject::connect(worker, done, _thread, &QThread::quit, Qt::DirectConnection);
    }

    Worker* worker() const { return static_cast<Worker*>(_worker); }

private:
    static std::function<void()> stopper(Worker* worker)
    {
        if constexpr (requires(Worker & w) { w.stop(); })
            return [worker] { worker->stop(); };
        else
            return {};
    }
};

} // namespace jov
