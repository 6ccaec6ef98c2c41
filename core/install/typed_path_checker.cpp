/*
 * Queues path checks and searches onto the object's own thread and answers by signal. Both kinds
 * share one newest serial, so a search also displaces a waiting check.
 */
#include "core/install/typed_path_checker.h"

#include "core/install/launcher_folder.h"
#include "core/launcher/discovery.h"

namespace jov {

namespace {

QString installed_line(const QString& asar_path)
{
    return asar_path.isEmpty() ? QString() : folder_state_line(LauncherFolder(asar_path).status());
}

} // namespace

void TypedPathChecker::request(quint64 serial, const QString& text)
{
    // Stored at once while the work is queued: if 4, 5 and 6 arrive during 3, then 4 and 5 return
    // early and 6 runs. Request 3 is not interrupted and still answers, so receivers should
    // compare serials.
    _newest.store(serial);
    QMetaObject::invokeMethod(
        this, [this, serial, text] { _check(serial, text); }, Qt::QueuedConnection);
}

void TypedPathChecker::request_search(quint64 serial)
{
    _newest.store(serial);
    QMetaObject::invokeMethod(
        this, [this, serial] { _search(serial); }, Qt::QueuedConnection);
}

void TypedPathChecker::_check(quint64 serial, const QString& text)
{
    if (serial != _newest.load())
        return; // a newer text is queued behind this one
    const TypedPathCheck result = check_typed_path(text);
    const QString asar = result.match ? result.match->asar_path : QString();
    Q_EMIT checked(serial, text, asar, int(result.problem), installed_line(asar));
}

void TypedPathChecker::_search(quint64 serial)
{
    if (serial != _newest.load())
        return;
    const std::optional<AsarMatch> found = autofind_rsi_app_asar();
    const QString asar = found ? found->asar_path : QString();
    Q_EMIT searched(serial, asar, found ? found->label : QString(), installed_line(asar));
}

} // namespace jov
