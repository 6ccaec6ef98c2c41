/*
 * Performs one synchronous fetch when `run` is called and turns its outcome, value or error text,
 * into a single signal.
 */
#include "core/catalogue/manifest_worker.h"

namespace jov {

ManifestWorker::ManifestWorker(
    const QString& url, double timeout_seconds, const QString& public_key)
    : _url(url)
    , _timeout_seconds(timeout_seconds)
    , _public_key(public_key)
{ }

void ManifestWorker::run()
{
    bool success = false;
    QVariant payload;
    try {
        const JsonBody fetched = fetch_manifest_json(_url, _timeout_seconds, _public_key);
        success = !fetched.error;
        payload = success ? json_to_variant(fetched.value) : QVariant(fetched.error->text());
    } catch (...) {
        // fetch_manifest_json does not throw; this keeps the promise of one finished anyway.
        success = false;
        payload = QVariant(KIND_NETWORK_ERROR + QStringLiteral(": unexpected failure"));
    }
    // Sits after the try block, where both paths meet, so an exception during the fetch still
    // leads to one signal.
    Q_EMIT finished(success, payload);
}

} // namespace jov
