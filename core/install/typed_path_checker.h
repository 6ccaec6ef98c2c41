// Resolves typed paths and runs the automatic search away from the window's thread: a large
// tree below the typed folder can take seconds to walk on a cold disk, and reading what an
// earlier installation left may digest the whole archive. Only the newest request is worked
// on; older ones that are still queued are dropped.
#pragma once

#include "core/launcher/launcher_install.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace jov {

class TypedPathChecker : public QObject {
    Q_OBJECT
public:
    // Callable from any thread: queues a check of `text` under `serial`, the newest so far.
    void request(quint64 serial, const QString& text);
    // Callable from any thread: queues the automatic search under `serial`, the newest so far.
    void request_search(quint64 serial);

Q_SIGNALS:
    // `asar_path` is empty when nothing was found; `problem` is a `TypedPathProblem`;
    // `installed` is the line on what an earlier installation left there (folder_state_line).
    void checked(quint64 serial, const QString& text, const QString& asar_path, int problem,
        const QString& installed);
    // The automatic search's answer: `asar_path` empty when nothing was found; `label` says
    // where it was found.
    void searched(
        quint64 serial, const QString& asar_path, const QString& label, const QString& installed);

private:
    void _check(quint64 serial, const QString& text);
    void _search(quint64 serial);

    std::atomic<quint64> _newest { 0 };
};

} // namespace jov
