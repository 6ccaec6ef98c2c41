// Every request of the program is built here: its User-Agent, its time-out, and the network
// access settings (the system's proxy, the redirect rule) of the managers that send it.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <chrono>

class QNetworkAccessManager;
class QUrl;

namespace jov {

// The program's name towards every server, the catalogue and the downloads alike.
inline const QByteArray USER_AGENT = QByteArrayLiteral("JOV-Installer-Wizard/2.0");

// A GET request with the User-Agent, `accept` when given, and `timeout` as the transfer
// time-out: it bounds connecting and every wait for data, not the whole transfer.
QNetworkRequest make_request(
    const QUrl& url, std::chrono::milliseconds timeout, const QByteArray& accept = {});

// The settings every manager of the program shares: the system's proxy, asked on every request
// so that a proxy changed while the installer runs is used too, and redirects followed
// between http(s) addresses but never from https to http. Certificates are checked against
// the default TLS configuration, which is the system's trust store.
void prepare_network_access(QNetworkAccessManager& manager);

} // namespace jov
