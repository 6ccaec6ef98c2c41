// Fetches the manifest on a thread of its own and reports once through `finished`.
#pragma once

#include "core/catalogue/manifest_fetch.h"
#include "core/worker_thread.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

namespace jov {

class ManifestWorker : public QObject {
    Q_OBJECT
public:
    // No parent: the worker is moved to its own thread; quitting that thread stops a fetch
    // under way. The time-out and the key are parameters only so tests can use a short time-out
    // and a key of their own.
    explicit ManifestWorker(const QString& url, double timeout_seconds = MANIFEST_TIMEOUT_SECONDS,
        const QString& public_key = CATALOGUE_PUBLIC_KEY());

public Q_SLOTS:
    // One fetch; emits finished exactly once, whatever happens.
    void run();

Q_SIGNALS:
    // success: the parsed JSON value (any kind, normally the manifest object) as a Json in the
    // variant; failure: the text "{kind}: {message}".
    void finished(bool success, const QVariant& payload);

private:
    QString _url;
    double _timeout_seconds;
    QString _public_key;
};

// One fetch on a thread of its own, owned by whoever started it.
using ManifestFetch = WorkerThread<ManifestWorker>;

// Starts one fetch of `url`: its `finished` goes to `handler` on `receiver`, and the end of
// its thread to `on_thread_finished` on `receiver`, when given. Dropping the result stops the
// fetch and waits for its thread.
template <typename Receiver, typename Handler>
std::unique_ptr<ManifestFetch> start_manifest_fetch(Receiver* receiver, Handler handler,
    const QString& url, double timeout_seconds = MANIFEST_TIMEOUT_SECONDS,
    std::function<void()> on_thread_finished = {})
{
    auto fetch = std::make_unique<ManifestFetch>(
        new ManifestWorker(url, timeout_seconds), &ManifestWorker::run, &ManifestWorker::finished);
    QObject::connect(fetch->worker(), &ManifestWorker::finished, receiver, handler);
    if (on_thread_finished)
        QObject::connect(
            fetch->thread(), &QThread::finished, receiver, std::move(on_thread_finished));
    fetch->start();
    return fetch;
}

} // namespace jov
