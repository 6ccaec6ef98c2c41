// Whether the launcher runs, asked on a worker thread: on Windows the answer comes from
// tasklist, which may take seconds, so a window never waits for it.
#pragma once

#include "core/launcher/wine_launcher.h"
#include "core/worker_thread.h"

#include <QObject>
#include <QString>

#include <memory>

namespace jov {

// The worker: one question, one answer.
class RunStateCheck : public QObject {
    Q_OBJECT
public:
    explicit RunStateCheck(const QString& asar_path);

    const QString& asar_path() const { return _asar_path; }
    // Only after `finished`.
    LauncherRunState state() const { return _state; }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void finished();

private:
    QString _asar_path;
    LauncherRunState _state = LauncherRunState::unknown;
};

// What a page asks through: at most one check at a time, and only the answer for the archive
// asked about last, while it is still wanted, is given out. The owner's end waits for a check
// under way (it is bounded).
class RunStateQuery : public QObject {
    Q_OBJECT
public:
    explicit RunStateQuery(QObject* parent = nullptr);
    ~RunStateQuery() override;

    // Asks whether the launcher of `asar_path` runs; `answered` follows. A check under way is
    // waited for, and asked again when it was about another archive.
    void ask(const QString& asar_path);
    // The answer under way is no longer wanted (the page was left, the window closed).
    void drop();
    // An answer is awaited.
    bool busy() const { return _awaiting; }
    // A check thread exists (it may outlive a dropped question by the check's length).
    bool check_running() const { return _run != nullptr; }

Q_SIGNALS:
    void answered(LauncherRunState state);

private:
    void _start();

    std::unique_ptr<WorkerThread<RunStateCheck>> _run;
    QString _wanted;
    bool _awaiting = false;
};

} // namespace jov
