#include "core/launcher/run_state_check.h"

namespace jov {

RunStateCheck::RunStateCheck(const QString& asar_path)
    : _asar_path(asar_path)
{ }

void RunStateCheck::run()
{
    _state = launcher_run_state(_asar_path);
    Q_EMIT finished();
}

RunStateQuery::RunStateQuery(QObject* parent)
    : QObject(parent)
{ }

// The holder waits for a check under way.
RunStateQuery::~RunStateQuery() = default;

void RunStateQuery::ask(const QString& asar_path)
{
    _wanted = asar_path;
    _awaiting = true;
    if (!_run)
        _start();
}

void RunStateQuery::drop()
{
    _awaiting = false;
}

void RunStateQuery::_start()
{
    _run = std::make_unique<WorkerThread<RunStateCheck>>(
        new RunStateCheck(_wanted), &RunStateCheck::run, &RunStateCheck::finished);
    connect(_run->worker(), &RunStateCheck::finished, this, [this] {
        const LauncherRunState state = _run->worker()->state();
        const QString asked = _run->worker()->asar_path();
        // The thread has said its last word; its end is only a return away.
        _run.reset();
        if (!_awaiting)
            return;
        if (asked != _wanted) {
            _start();
            return;
        }
        _awaiting = false;
        Q_EMIT answered(state);
    });
    _run->start();
}

} // namespace jov
