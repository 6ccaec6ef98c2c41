// Holds every answer of the process-running seam (core/launcher/process_check.h) until the
// test lets it go, so a test sees what the window does while a run-state check is under way.
#pragma once

#include "core/launcher/process_check.h"

#include <QThread>

#include <memory>

namespace jov::test {

class RunStateGate {
public:
    // Answers `running` once let go; `after` is the seam's answer once the gate is gone.
    explicit RunStateGate(bool running, ProcessRunningOverride after = {});
    ~RunStateGate();
    RunStateGate(const RunStateGate&) = delete;
    RunStateGate& operator=(const RunStateGate&) = delete;

    // A check has come to the gate (waits up to 10 s for it); false when none came.
    bool wait_for_check();
    // Lets one waiting answer go.
    void release();
    // Lets every answer go from now on.
    void open();
    // The thread of the last check that came to the gate.
    QThread* last_thread() const;

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
    ProcessRunningOverride _after;
};

} // namespace jov::test
