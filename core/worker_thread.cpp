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
            // A file step that cannot be cut short (a flush, a rename the system retries) is
            // waited out: a thread left running could still be writing in the launcher's
            // folder when the program ends, and deleting it would abort the program.
            qWarning("A worker thread has not stopped within %lld ms; waiting for its current "
                     "step to end.",
                static_cast<long long>(_stop_wait.count()));
            _thread->wait();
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
