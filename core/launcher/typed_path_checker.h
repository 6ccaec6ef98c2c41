// Resolves typed paths away from the window's thread: a large tree below the typed folder can
// take seconds to walk on a cold disk. Only the newest request is worked on; older ones that
// are still queued are dropped.
#pragma once

#include "core/launcher/install_recognition.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace jov {

class TypedPathChecker : public QObject {
    Q_OBJECT
public:
    // Callable from any thread: queues a check of `text` under `serial`, the newest so far.
    void request(quint64 serial, const QString& text);

Q_SIGNALS:
    // `asar_path` is empty when nothing was found; `problem` is a `TypedPathProblem`.
    void checked(quint64 serial, const QString& text, const QString& asar_path, int problem);

private:
    void _check(quint64 serial, const QString& text);

    std::atomic<quint64> _newest { 0 };
};

} // namespace jov
