/*
 * Moves each check onto the thread this object lives in and answers by signal.
 */
#include "core/launcher/typed_path_checker.h"

namespace jov {

void TypedPathChecker::request(quint64 serial, const QString& text)
{
    // Stored before queuing, so a check still waiting with an older serial sees it was overtaken.
    _newest.store(serial);
    QMetaObject::invokeMethod(
        this, [this, serial, text] { _check(serial, text); }, Qt::QueuedConnection);
}

void TypedPathChecker::_check(quint64 serial, const QString& text)
{
    if (serial != _newest.load())
        return; // a newer text is queued behind this one
    const TypedPathCheck result = check_typed_path(text);
    Q_EMIT checked(
        serial, text, result.match ? result.match->asar_path : QString(), int(result.problem));
}

} // namespace jov
