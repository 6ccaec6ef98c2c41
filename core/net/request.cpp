#include "core/net/request.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QUrl>

#include <algorithm>

namespace jov {

namespace {

class SystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

} // namespace

QNetworkRequest make_request(
    const QUrl& url, std::chrono::milliseconds timeout, const QByteArray& accept)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", USER_AGENT);
    if (!accept.isEmpty())
        request.setRawHeader("Accept", accept);
    // An inactivity time-out: it restarts with every byte.
    request.setTransferTimeout(
        int(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, 2147483647)));
    return request;
}

void prepare_network_access(QNetworkAccessManager& manager)
{
    manager.setProxyFactory(new SystemProxyFactory); // the manager owns it
    // Qt follows http(s) redirects itself, refuses https → http (InsecureRedirectError) and
    // any other scheme (ProtocolUnknownError).
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

} // namespace jov
