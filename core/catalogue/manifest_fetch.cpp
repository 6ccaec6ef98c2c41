/*
 * Downloads the manifest over HTTP, checks its detached signature and hands the bytes to the JSON
 * parser. fetch_manifest_json leads: _fetch_bytes runs one blocking request in a local event loop,
 * _signature_failure fetches the signature the same way and verifies it, and parse_json_body comes
 * last. Failures travel as FetchError values, worded mostly in reply_failure, which relies on
 * collect_tls_errors having been connected to the reply before the loop ran. The signing time kept
 * per address outlives a fetch: it is compared first and updated after acceptance, so the order of
 * those two steps matters.
 */
#include "core/catalogue/manifest_fetch.h"

#include "core/catalogue/manifest_signature.h"
#include "core/catalogue/signing_times.h"
#include "core/net/address_policy.h"
#include "core/net/request.h"
#include "core/run_log.h"

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

#ifndef JOV_DEFAULT_HANDLER_BASE
#error "JOV_DEFAULT_HANDLER_BASE comes from the build settings"
#endif

namespace jov {

namespace {

QString shown_url(const QUrl& url)
{
    return redacted_address(url);
}

// Clamped before the cast, because converting an out-of-range double to an integer is undefined.
// 6.0 gives 6000; zero, a negative number, NaN or infinity gives 1; the top is the largest 32-bit
// int, which QTimer can still take.
std::chrono::milliseconds milliseconds(double seconds)
{
    const double ms = std::isfinite(seconds) ? seconds * 1000.0 : 0.0;
    return std::chrono::milliseconds(qint64(std::clamp(ms, 1.0, 2147483647.0)));
}

// Three significant digits: 6.0 reads "6" and 120.0 reads "120", but 1200.0 would read "1.2e+03".
QString seconds_text(double seconds)
{
    return QString::number(seconds, 'g', 3);
}

// Name of the dynamic property through which collect_tls_errors passes its texts to reply_failure.
// The list belongs to the reply and goes with it.
const char* const TLS_ERRORS_PROPERTY = "_jov_tls_errors";

} // namespace

QString compute_handler_base(const QString& handler_base_env, const QString& default_base)
{
    QString base = handler_base_env.isEmpty() ? default_base : handler_base_env;
    // MANIFEST_PATH brings its own leading slash, so one left here would double it. A base of
    // nothing but slashes ends up empty, which also ends the loop.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString compute_manifest_url(
    const QString& manifest_url_env, const QString& handler_base_env, const QString& default_base)
{
    // The full override gets no trimming and no path, so it may name a document at another path;
    // the handler base is then ignored.
    if (!manifest_url_env.isEmpty())
        return manifest_url_env;
    return compute_handler_base(handler_base_env, default_base) + MANIFEST_PATH;
}

const QString& MANIFEST_URL()
{
    // Initialised once even when several threads make the first call together; the reference stays
    // good until the program exits.
    static const QString url = compute_manifest_url(qEnvironmentVariable("JOV_MANIFEST_URL"),
        qEnvironmentVariable("JOV_HANDLER_BASE"), QStringLiteral(JOV_DEFAULT_HANDLER_BASE));
    return url;
}

void collect_tls_errors(QNetworkReply* reply)
{
    // The reply is also the context object, so the connection ends with it and the captured
    // pointer cannot outlive it. The handler records without calling ignoreSslErrors, so the
    // handshake still fails.
    QObject::connect(
        reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
            // The signal can come more than once for a reply, so new texts are added to those
            // already kept; an unset property reads as an empty list.
            QStringList texts = reply->property(TLS_ERRORS_PROPERTY).toStringList();
            for (const QSslError& e : errors)
                texts << e.errorString();
            reply->setProperty(TLS_ERRORS_PROPERTY, texts);
        });
}

std::optional<FetchError> reply_failure(QNetworkReply* reply, double timeout_seconds)
{
    const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 stands for "no HTTP answer arrived", which keeps such a reply out of both status tests
    // below.
    const int status = status_attr.isValid() ? status_attr.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    // After redirects this is the last address reached; the one first asked for is
    // reply->request().url(), which the redirect messages below name as the source.
    const QString url = shown_url(reply->url());

    auto http_error = [&] {
        const QString reason
            = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
        // HTTP/2 carries no reason phrase, so the text is "404 Not Found" or just "404".
        const QString code = reason.isEmpty() ? QString::number(status)
                                              : QString::number(status) + QLatin1Char(' ') + reason;
        return FetchError { KIND_HTTP_ERROR,
            QStringLiteral("the server answered %1 for %2").arg(code, url),
            FailureCause::http_status };
    };

    if (error == QNetworkReply::NoError) {
        if (status >= 200 && status <= 299)
            return std::nullopt;
        return http_error(); // a final 3xx without a usable Location, say
    }
    // Codes 201..299 and 401..499 stand for the server's status; the rest are failures of the
    // transport or the protocol.
    const bool status_error = (error >= QNetworkReply::ContentAccessDenied
                                  && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError
            && error <= QNetworkReply::UnknownServerError);
    // Both conditions are needed. A 404 has a status and a content error, so the server is named;
    // a 200 whose connection breaks midway has a status but a transport error, and goes on to
    // transport_failure.
    if (status >= 300 && status_error)
        return http_error();

    const QString detail = reply->errorString();
    const QStringList tls = reply->property(TLS_ERRORS_PROPERTY).toStringList();
    const NetFailure failure
        = transport_failure(*reply, !tls.isEmpty(), milliseconds(timeout_seconds));
    // Carries over the cause that transport_failure found, so the cases below choose just the kind
    // and the wording.
    const auto error_of = [&failure](const QString& kind, const QString& message) {
        return FetchError { kind, message, failure.cause };
    };
    switch (failure.cause) {
    case FailureCause::no_data:
        return error_of(KIND_TIMED_OUT,
            QStringLiteral("no data from %1 for %2 seconds")
                .arg(url, seconds_text(timeout_seconds)));
    case FailureCause::name_not_found:
        return error_of(KIND_HOST_NOT_FOUND, detail);
    case FailureCause::tls_untrusted:
    case FailureCause::tls_handshake:
        // A handshake can fail without sslErrors having fired; then Qt's own error text is the one
        // detail there is.
        return error_of(KIND_SECURE_CONNECTION_FAILED,
            tls.isEmpty() ? detail
                          : QStringLiteral("%1 (%2)").arg(tls.join(QStringLiteral("; ")), url));
    case FailureCause::connection_refused:
    case FailureCause::connection_reset:
        return error_of(KIND_CONNECTION_FAILED, QStringLiteral("%1 (%2)").arg(detail, url));
    case FailureCause::redirect_loop:
        return error_of(KIND_TOO_MANY_REDIRECTS, detail);
    case FailureCause::redirect_refused:
        // One cause covers two refusals: a step down from https to http, which Qt reports with its
        // own code, and a redirect to another scheme.
        if (error == QNetworkReply::InsecureRedirectError)
            return error_of(KIND_INSECURE_REDIRECT,
                QStringLiteral("%1 redirected to the unencrypted address %2")
                    .arg(shown_url(reply->request().url()), url));
        return error_of(KIND_UNSUPPORTED_ADDRESS,
            QStringLiteral("%1 redirected to an address that is not http or https")
                .arg(shown_url(reply->request().url())));
    case FailureCause::proxy_credentials:
    case FailureCause::proxy_error:
        return error_of(KIND_PROXY_ERROR, detail);
    default:
        break;
    }
    // Causes without a kind of their own land here; the error still carries the precise cause.
    return error_of(KIND_NETWORK_ERROR, detail);
}

namespace {

// With an error set, the body is empty. An empty body alone proves nothing, as a server may answer
// 200 with no content, so test the error first.
struct FetchedBytes {
    QByteArray body;
    std::optional<FetchError> error;
};

// GET `address` with the installer's User-Agent and `accept`, bounded as fetch_manifest_json
// describes; `what` names the document in messages ("the manifest").
FetchedBytes _fetch_bytes(const QUrl& address, const QByteArray& accept, double timeout_seconds,
    qint64 max_bytes, const QString& what)
{
    FetchedBytes result;
    // Made anew for each call, so the manifest and its signature do not share connections.
    QNetworkAccessManager manager;
    prepare_network_access(manager);
    // The time-out bounds the connection and each wait for data rather than the whole
    // transfer, which the deadline below bounds.
    const QNetworkRequest request = make_request(address, milliseconds(timeout_seconds), accept);
    const double ms = double(milliseconds(timeout_seconds).count());

    QNetworkReply* reply = manager.get(request);
    collect_tls_errors(reply);
    // Without a limit Qt's network thread reads a fast chunked body into memory on its own,
    // without a word of progress, until the time-out; with one it waits for us to read.
    reply->setReadBufferSize(256 * 1024);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // Set when this function ends the transfer itself. The first reason stays, and it outranks the
    // error that abort() leaves on the reply.
    std::optional<FetchError> cut_off;
    const auto check_size = [&](qint64 size) {
        // A body of exactly max_bytes passes. The reason is stored before abort(), which emits
        // finished at once and makes the loop quit.
        if (size > max_bytes && !cut_off) {
            cut_off = FetchError { KIND_TOO_LARGE,
                QStringLiteral("%1 at %2 is larger than %3")
                    .arg(what, shown_url(reply->url()),
                        max_bytes >= 1024 * 1024
                            ? QStringLiteral("%1 MiB").arg(max_bytes / (1024 * 1024))
                            : QStringLiteral("%1 KiB").arg(max_bytes / 1024)),
                FailureCause::too_large };
            reply->abort();
        }
    };
    // An announced length ends the fetch before the body is read. Without one, the count in
    // readyRead decides.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            check_size(length.toLongLong());
    });
    // Qt gives -1 as the total when the length is unknown, which passes the check.
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop,
        [&](qint64, qint64 total) { check_size(total); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (cut_off)
            return;
        // Draining the reply makes room in its limited read buffer; without this a larger body
        // would stop arriving.
        result.body += reply->readAll();
        check_size(result.body.size());
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (!cut_off) {
            // Shares its kind with the time-out for silence in reply_failure, but the cause is
            // stalled rather than no_data: bytes may have been coming, too slowly.
            cut_off = FetchError { KIND_TIMED_OUT,
                QStringLiteral("%1 at %2 took longer than %3 seconds")
                    .arg(what, shown_url(reply->url()),
                        seconds_text(timeout_seconds * MANIFEST_TOTAL_TIMEOUTS)),
                FailureCause::stalled };
        }
        reply->abort();
    });
    // With the default 6 seconds this is 6000 * 20 = 120000 ms. The product is clamped again
    // because QTimer takes an int.
    deadline.start(int(std::clamp(ms * MANIFEST_TOTAL_TIMEOUTS, 1.0, 2147483647.0)));
    // A reply that has already finished will not emit the signal again, so exec() would wait for
    // the deadline. Leaving out user input keeps clicks and keys from re-entering the program
    // while the caller is blocked.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when its thread is told to quit: the owner is going away.
    if (!reply->isFinished() && !cut_off) {
        cut_off = FetchError { KIND_NETWORK_ERROR,
            QStringLiteral("the fetch of %1 was stopped").arg(shown_url(reply->url())) };
        reply->abort();
    }

    // cut_off comes first, since reply_failure would see just a cancelled operation. On success
    // the last read collects bytes that readyRead has not handed over yet.
    if (cut_off)
        result.error = cut_off;
    else if (auto failure = reply_failure(reply, timeout_seconds))
        result.error = failure;
    else
        result.body += reply->readAll();
    // Deleted directly, which is possible because the loop has ended and no handler of the reply
    // is running. It also has to go before the manager and the locals its handlers refer to.
    delete reply;
    if (result.error)
        result.body.clear();
    return result;
}

// The failure when `manifest` does not come with a good signature by `public_key`, fetched
// from beside `manifest_address`; std::nullopt when it does.
std::optional<FetchError> _signature_failure(const QByteArray& manifest,
    const QUrl& manifest_address, const QString& public_key, double timeout_seconds)
{
    const auto bad = [](const QString& message) {
        return FetchError { KIND_BAD_SIGNATURE, message, FailureCause::bad_signature };
    };
    // Parsed before the request, so an unusable key fails without waiting for the network.
    const std::optional<MinisignPublicKey> key = parse_minisign_public_key(public_key);
    if (!key)
        return bad(signature_check_message(SignatureCheck::NoKey));

    // The signature gets its own full deadline, so with the defaults a signed fetch can wait up to
    // 120 + 120 seconds.
    const FetchedBytes signature
        = _fetch_bytes(signature_url(manifest_address), QByteArrayLiteral("text/plain"),
            timeout_seconds, MAX_SIGNATURE_BYTES, QStringLiteral("the signature"));
    if (signature.error) {
        // No signature where it belongs is a bad signature; a network that fails on the way
        // there keeps its own cause.
        if (signature.error->kind == KIND_HTTP_ERROR)
            return bad(QStringLiteral("there is no signature (%1)").arg(signature.error->message));
        // A file beyond the limit cannot be a signature that parse_signature_file would take, so
        // it is reported as malformed.
        if (signature.error->kind == KIND_TOO_LARGE)
            return bad(signature_check_message(SignatureCheck::Malformed));
        return signature.error;
    }
    QByteArray comment;
    const SignatureCheck check = verify_minisign(manifest, signature.body, *key, &comment);
    if (check != SignatureCheck::Valid)
        return bad(signature_check_message(check));
    // Never back in time: a manifest signed before one already accepted for this address is
    // a stale mirror's or a replay. The same one again is fine.
    const QString address = manifest_address.toString(QUrl::FullyEncoded);
    const std::optional<qint64> signed_at = signing_time_of(comment);
    const std::optional<qint64> newest = newest_signing_time(address);
    // With 1000 as the newest time, 999 or no time at all is refused, while 1000 and 1001 pass.
    // With nothing remembered, even a signature without a time passes.
    if (newest && (!signed_at || *signed_at < *newest)) {
        const auto when = [](qint64 t) {
            return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODate);
        };
        return FetchError { KIND_OUTDATED_CATALOGUE,
            signed_at ? QStringLiteral("it was signed at %1, before the catalogue already seen "
                                       "here (signed at %2); a mirror may be out of date")
                            .arg(when(*signed_at), when(*newest))
                      : QStringLiteral("its signature names no signing time, and a catalogue "
                                       "signed at %1 was already seen here; a mirror may be out "
                                       "of date")
                            .arg(when(*newest)),
            FailureCause::catalogue_outdated };
    }
    // Reached after the comparison, so the remembered time does not move back. It is stored before
    // the JSON is parsed: a well-signed manifest that fails to parse still counts as seen.
    if (signed_at)
        remember_signing_time(address, *signed_at);
    return std::nullopt;
}

} // namespace

QUrl signature_url(const QUrl& manifest_address)
{
    QUrl address = manifest_address;
    // The path is taken and set in encoded form, so an escaped "%2F" stays as it is.
    // "/a.json?x=1#top" becomes "/a.json.minisig?x=1".
    address.setPath(
        manifest_address.path(QUrl::FullyEncoded) + SIGNATURE_SUFFIX, QUrl::TolerantMode);
    address.setFragment(QString());
    return address;
}

JsonBody fetch_manifest_json(const QString& url, double timeout_seconds, const QString& public_key)
{
    JsonBody result;
    try {
        // StrictMode leaves a malformed address invalid instead of repairing it; the check below
        // comes before any request.
        const QUrl address(url, QUrl::StrictMode);
        if (!is_fetchable_url(address)) {
            result.error = FetchError { KIND_UNSUPPORTED_ADDRESS,
                QStringLiteral("\"%1\" is not an http or https address").arg(url),
                FailureCause::address_refused };
            return result;
        }
        FetchedBytes manifest = _fetch_bytes(address, QByteArrayLiteral("application/json"),
            timeout_seconds, MAX_MANIFEST_BYTES, QStringLiteral("the manifest"));
        if (manifest.error) {
            result.error = manifest.error;
            return result;
        }
        // With a catalogue key nothing of the manifest is read before its signature holds.
        if (!public_key.isEmpty()) {
            // Checks the raw bytes that are parsed below, so what was signed and what is read are
            // the same.
            result.error = _signature_failure(manifest.body, address, public_key, timeout_seconds);
            if (result.error)
                return result;
        }
        result = parse_json_body(manifest.body);
        // The player reads a sentence; what the parser found goes to the log.
        if (result.error)
            run_log(
                QStringLiteral("Catalogue: %1: %2").arg(result.error->kind, result.error->message));
    } catch (const std::exception& e) {
        // Keeps the promise not to throw for standard exceptions, such as a failed allocation, by
        // turning them into an ordinary error.
        result.error = FetchError { KIND_NETWORK_ERROR, QString::fromLocal8Bit(e.what()) };
    }
    return result;
}

} // namespace jov
