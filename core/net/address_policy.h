// Which addresses the program fetches from, and how it writes one into a log or a message.
#pragma once

#include <QString>

class QUrl;

namespace jov {

enum class AddressVerdict {
    refused, // not http(s), or no host: nothing local (file:, data:) is ever read
    plain_http, // http to a host that is not this machine: readable and changeable on the way
    allowed, // https, or http to a loopback host (127.0.0.0/8, ::1, localhost)
};

AddressVerdict judge_address(const QUrl& url);

// Only http and https addresses with a host are ever fetched.
bool is_fetchable_url(const QUrl& url);
// Code is fetched over https only; plain http is accepted for a loopback host, which
// development and the tests use.
bool is_allowed_download_address(const QUrl& url);

// An address as logs and messages show it: no user name or password, no query (signed links
// carry their keys there), no fragment.
QString redacted_address(const QUrl& url);

} // namespace jov
