// Where the manifest lives and how it is fetched.
#pragma once

#include "core/catalogue/manifest.h"
#include "core/catalogue/manifest_signature.h"
#include "core/net/address_policy.h"
#include "core/net/request.h"

#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace jov {

inline constexpr double MANIFEST_TIMEOUT_SECONDS = 6.0;
// The manifest is a small document read whole into memory: a body beyond this size (announced
// or received) ends the fetch, so an endless or gigantic response cannot eat the memory.
inline constexpr qint64 MAX_MANIFEST_BYTES = 8 * 1024 * 1024;
// A server that trickles a byte now and then never trips the time-out, which restarts with
// every byte; the whole fetch may take at most this many time-outs (two minutes by default),
// since the wizard stays hidden until it ends.
inline constexpr double MANIFEST_TOTAL_TIMEOUTS = 20.0;
inline const QString MANIFEST_PATH = QStringLiteral("/v2/content/manifest.json");

// The catalogue base address: `handler_base_env` unless it is empty, else `default_base`;
// then every trailing "/" removed.
QString compute_handler_base(const QString& handler_base_env, const QString& default_base);
// The manifest address: `manifest_url_env` unchanged unless it is empty, else the base address
// followed by "/v2/content/manifest.json".
QString compute_manifest_url(
    const QString& manifest_url_env, const QString& handler_base_env, const QString& default_base);

// The manifest address of this run, from JOV_MANIFEST_URL / JOV_HANDLER_BASE and the built-in
// base address; read from the environment on first use and fixed from then on.
const QString& MANIFEST_URL();

// Kinds of a failed fetch, as the user reads them before the colon of "{kind}: {message}"
// (with KIND_INVALID_ENCODING and KIND_INVALID_JSON of the body).
inline const QString KIND_UNSUPPORTED_ADDRESS = QStringLiteral("Unsupported address");
inline const QString KIND_TIMED_OUT = QStringLiteral("Timed out");
inline const QString KIND_HOST_NOT_FOUND = QStringLiteral("Host not found");
inline const QString KIND_CONNECTION_FAILED = QStringLiteral("Connection failed");
inline const QString KIND_SECURE_CONNECTION_FAILED = QStringLiteral("Secure connection failed");
inline const QString KIND_PROXY_ERROR = QStringLiteral("Proxy error");
inline const QString KIND_INSECURE_REDIRECT = QStringLiteral("Insecure redirect");
inline const QString KIND_TOO_MANY_REDIRECTS = QStringLiteral("Too many redirects");
inline const QString KIND_TOO_LARGE = QStringLiteral("Response too large");
inline const QString KIND_HTTP_ERROR = QStringLiteral("HTTP error");
inline const QString KIND_NETWORK_ERROR = QStringLiteral("Network error");
// The catalogue is signed and its signature is missing, malformed or wrong; the message says
// which.
inline const QString KIND_BAD_SIGNATURE
    = QStringLiteral("The catalogue's signature does not match");
// The catalogue is signed, but before one already accepted for its address.
inline const QString KIND_OUTDATED_CATALOGUE
    = QStringLiteral("The catalogue is older than one already seen");

// Keeps the TLS errors of `reply` so reply_failure can name them.
void collect_tls_errors(QNetworkReply* reply);

// The failure of a finished reply in "{kind}: {message}" terms; std::nullopt when it succeeded
// with a status of 200 to 299. `timeout_seconds` only words the time-out message.
std::optional<FetchError> reply_failure(QNetworkReply* reply, double timeout_seconds);

// Where the detached signature of the manifest at `manifest_address` lives: ".minisig" added
// to its path (a query stays, a fragment goes).
QUrl signature_url(const QUrl& manifest_address);

// GET the manifest at `url` with the two request headers of the installer, a `timeout` that
// bounds the connection and every wait for data, MANIFEST_TOTAL_TIMEOUTS of them for the
// whole transfer, redirects followed but never from https to http; a body of at most
// MAX_MANIFEST_BYTES decoded as strict UTF-8 and parsed as JSON of any kind. With a
// `public_key` (minisign's text form; the built-in catalogue key unless a test gives its own)
// the body must also carry a good signature at signature_url(url), or the fetch fails with
// KIND_BAD_SIGNATURE before the body is parsed. Blocks the calling thread (a local event loop)
// until done; never throws.
JsonBody fetch_manifest_json(const QString& url, double timeout_seconds = MANIFEST_TIMEOUT_SECONDS,
    const QString& public_key = CATALOGUE_PUBLIC_KEY());

} // namespace jov
