/*
 * Sorts addresses by scheme and host into the verdict that both yes-or-no tests are built on, and
 * strips an address for display.
 */
#include "core/net/address_policy.h"

#include <QHostAddress>
#include <QUrl>

namespace jov {

AddressVerdict judge_address(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return AddressVerdict::refused;
    if (scheme == QLatin1String("https"))
        return AddressVerdict::allowed;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return AddressVerdict::allowed;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback() ? AddressVerdict::allowed
                                                     : AddressVerdict::plain_http;
}

bool is_fetchable_url(const QUrl& url)
{
    return judge_address(url) != AddressVerdict::refused;
}

bool is_allowed_download_address(const QUrl& url)
{
    return judge_address(url) == AddressVerdict::allowed;
}

QString redacted_address(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace jov
