// Fetches the manifest on a thread of its own and reports once through `finished`.
#pragma once

#include "core/catalogue/manifest_fetch.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariant>

#include <functional>

namespace jov {

class ManifestWorker : public QObject {
    Q_OBJECT
public:
    // No parent: the worker is moved to its own thread. The time-out is a parameter only so
    // tests can use a short one.
    explicit ManifestWorker(const QString& url, double timeout_seconds = MANIFEST_TIMEOUT_SECONDS);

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
};

struct ManifestFetch {
    QPointer<QThread> thread;
    QPointer<ManifestWorker> worker;
};

// Starts one fetch of `url` on a new thread: started → run, finished → `handler` on `receiver`,
// finished → the thread quits, the finished thread deletes the worker and itself (and calls
// `on_thread_finished` on `receiver`, when given). Both pointers of the result go null once
// deleted.
template <typename Receiver, typename Handler>
ManifestFetch start_manifest_fetch(Receiver* receiver, Handler handler, const QString& url,
    double timeout_seconds = MANIFEST_TIMEOUT_SECONDS,
    std::function<void()> on_thread_finished = {})
{
    auto* thread = new QThread;
    auto* worker = new ManifestWorker(url, timeout_seconds);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &ManifestWorker::run);
    QObject::connect(worker, &ManifestWorker::finished, receiver, handler);
    // Straight from the worker's thread, so the thread ends even while the GUI is in a box.
    QObject::connect(
        worker, &ManifestWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (on_thread_finished)
        QObject::connect(thread, &QThread::finished, receiver, std::move(on_thread_finished));
    ManifestFetch fetch { thread, worker };
    thread->start();
    return fetch;
}

} // namespace jov
