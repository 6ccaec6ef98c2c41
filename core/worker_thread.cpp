#include "core/worker_thread.h"

#include <QDeadlineTimer>
#include <QtGlobal>

namespace jov {

WorkerThreadBase::WorkerThreadBase(
    QObject* worker, std::function<void()> ask_stop, std::chrono::milliseconds stop_wait)
    : _thread(new QThread)
    , _worker(worker)
    , _ask_stop(std::move(ask_stop))
    , _stop_wait(stop_wait)
{
    Q_ASSERT(worker && !worker->parent());
    _worker->moveToThread(_thread);
}

WorkerThreadBase::~WorkerThreadBase()
{
    if (_thread->isRunning()) {
        if (_ask_stop)
            _ask_stop();
        // A direct quit also ends a local event loop the worker waits in on its thread.
        _thread->quit();
        if (!_thread->wait(QDeadlineTimer(_stop_wait))) {
            // Deleting a running thread would abort the program; both are left to its end.
            qWarning("A worker thread did not stop within %lld ms.",
                static_cast<long long>(_stop_wait.count()));
            return;
        }
    }
    delete _worker;
    delete _thread;
}

void WorkerThreadBase::start()
{
    _thread->start();
}

bool WorkerThreadBase::is_running() const
{
    return _thread->isRunning();
}

bool WorkerThreadBase::is_finished() const
{
    return _thread->isFinished();
}

} // namespace jov
