// Why a transfer failed, in one vocabulary for the catalogue and the download, with the plain
// sentence a player reads and the short name the log's "Cause:" line begins with.
#pragma once

#include <QString>

#include <chrono>

class QNetworkReply;

namespace jov {

enum class FailureCause {
    none,
    address_refused, // not an address this program fetches from (scheme, or plain http)
    name_not_found, // the server's name does not resolve
    connection_refused,
    connection_reset, // the connection was cut and could not be resumed
    no_data, // nothing arrived for the time-out
    stalled, // data came, but too slowly for the transfer to end in its time
    tls_untrusted, // the server's certificate is not trusted
    tls_handshake, // the secure connection could not be set up for another reason
    proxy_credentials, // the proxy answered 407
    proxy_error, // the proxy could not be reached or refused the request otherwise
    http_status, // the server answered with an error status
    body_short, // the body ended before its announced length
    too_large, // the body is larger than the document (or the build) can be
    size_mismatch, // the file has another size than the manifest gives
    digest_mismatch, // the file has another SHA-256 than the manifest gives
    web_page, // a web page came instead of the file (a login page, a proxy, a CDN's error)
    not_archive, // the file is no whole app.asar archive
    bad_signature, // the catalogue's signature is missing, malformed or wrong
    catalogue_outdated, // signed before a catalogue already seen for the same address
    not_json, // the catalogue's body is no JSON text
    no_space, // the launcher's drive is full
    folder_not_writable, // read-only, or no permission
    redirect_refused, // a hop to a refused address, or from https to http
    redirect_loop, // a hop back to an address already asked, or too many hops
    canceled,
    other,
};

struct NetFailure {
    FailureCause cause = FailureCause::none;
    int http_status = 0; // http_status only
    QString http_reason; // http_status only; may be empty
    qint64 more_space_needed = 0; // no_space only: bytes beyond what is free
    std::chrono::milliseconds stall { 0 }; // no_data only
};

// Short lower-case name of a cause, as the log's "Cause:" line begins ("connection refused").
QString failure_cause_name(FailureCause cause);
// One plain sentence for the user; empty for none.
QString failure_sentence(const NetFailure& failure);

// The cause of a reply that ended with a transport error (no usable answer). `tls_errors`:
// the reply reported certificate errors before it failed; `timeout` words a time-out.
NetFailure transport_failure(
    const QNetworkReply& reply, bool tls_errors, std::chrono::milliseconds timeout);

} // namespace jov
