/*
 * Turns a failed download into a cause, and a cause into words. transport_failure reduces Qt's
 * network errors to a NetFailure; failure_cause_name gives a short fixed label for it, and
 * failure_sentence the full text for the user. Many causes, such as a digest mismatch or a full
 * drive, are not set here and arrive from the caller, who must also fill the field their sentence
 * uses: the HTTP status and reason, or the space still needed. The functions share no state.
 */
#include "core/net/net_failure.h"

#include <QLocale>
#include <QNetworkReply>

#include <algorithm>

namespace jov {

namespace {

QString seconds(std::chrono::milliseconds ms)
{
    // Six significant digits without trailing zeros: 30000 ms gives "30" and 1500 ms gives "1.5".
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

} // namespace

// The cause of a reply that ended with a transport error (no usable answer).
NetFailure transport_failure(
    const QNetworkReply& reply, bool tls_errors, std::chrono::milliseconds timeout)
{
    // Only the reply's error code is looked at, not its HTTP status or body. The caller passes in
    // whether sslErrors was seen and which time-out was set, as the error code tells neither.
    NetFailure f;
    switch (reply.error()) {
    case QNetworkReply::HostNotFoundError:
        f.cause = FailureCause::name_not_found;
        break;
    case QNetworkReply::ConnectionRefusedError:
        f.cause = FailureCause::connection_refused;
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        // These share one cause because the advice is the same for each: check the connection and
        // try again.
        f.cause = FailureCause::connection_reset;
        break;
    case QNetworkReply::OperationCanceledError: // only the transfer time-out, unless we abort
    case QNetworkReply::TimeoutError:
        // This function does not yield `canceled`. A caller that aborts the reply itself has to
        // record that on its own, or the abort reads as a server that sent no data.
        f.cause = FailureCause::no_data;
        // The configured limit, not a measured time; failure_sentence prints it in seconds.
        f.stall = timeout;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        // A certificate the system does not trust is reported through sslErrors first.
        f.cause = tls_errors ? FailureCause::tls_untrusted : FailureCause::tls_handshake;
        break;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        // Kept apart from the other proxy errors, since here the proxy was reached and wants a
        // login, which gets different advice.
        f.cause = FailureCause::proxy_credentials;
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        f.cause = FailureCause::proxy_error;
        break;
    case QNetworkReply::TooManyRedirectsError:
        f.cause = FailureCause::redirect_loop;
        break;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError: // only a redirect gets here; addresses are checked
        f.cause = FailureCause::redirect_refused;
        break;
    default:
        // Errors that Qt derives from an HTTP answer, such as ContentNotFoundError for a 404, also
        // end here. A caller that wants the sentence for a status must set `http_status` itself.
        f.cause = FailureCause::other;
        break;
    }
    return f;
}

QString failure_cause_name(FailureCause cause)
{
    // There is no default label, so a compiler with switch warnings on points out a new cause that
    // has no name yet. Such a cause would be called "other" until it gets one.
    switch (cause) {
    case FailureCause::none:
        return QStringLiteral("none");
    case FailureCause::address_refused:
        return QStringLiteral("address refused");
    case FailureCause::name_not_found:
        return QStringLiteral("name not found");
    case FailureCause::connection_refused:
        return QStringLiteral("connection refused");
    case FailureCause::connection_reset:
        return QStringLiteral("connection reset");
    case FailureCause::no_data:
        return QStringLiteral("no data");
    case FailureCause::stalled:
        return QStringLiteral("stalled");
    case FailureCause::tls_untrusted:
        return QStringLiteral("TLS certificate not trusted");
    case FailureCause::tls_handshake:
        return QStringLiteral("TLS handshake failed");
    case FailureCause::proxy_credentials:
        return QStringLiteral("proxy asks for credentials");
    case FailureCause::proxy_error:
        return QStringLiteral("proxy error");
    case FailureCause::http_status:
        return QStringLiteral("HTTP status");
    case FailureCause::body_short:
        return QStringLiteral("body shorter than announced");
    case FailureCause::too_large:
        return QStringLiteral("too large");
    case FailureCause::size_mismatch:
        return QStringLiteral("size mismatch");
    case FailureCause::digest_mismatch:
        return QStringLiteral("digest mismatch");
    case FailureCause::web_page:
        return QStringLiteral("web page");
    case FailureCause::not_archive:
        return QStringLiteral("not an archive");
    case FailureCause::bad_signature:
        return QStringLiteral("bad signature");
    case FailureCause::catalogue_outdated:
        return QStringLiteral("catalogue outdated");
    case FailureCause::not_json:
        return QStringLiteral("not JSON");
    case FailureCause::no_space:
        return QStringLiteral("no space left");
    case FailureCause::folder_not_writable:
        return QStringLiteral("folder cannot be written");
    case FailureCause::redirect_refused:
        return QStringLiteral("redirect refused");
    case FailureCause::redirect_loop:
        return QStringLiteral("redirect loop");
    case FailureCause::canceled:
        return QStringLiteral("canceled");
    case FailureCause::other:
        break;
    }
    return QStringLiteral("other");
}

QString failure_sentence(const NetFailure& failure)
{
    // As in failure_cause_name, a default label is left out so that the compiler can report a
    // cause without a sentence. The texts that take a value read it from the failure: `stall`,
    // `http_status` with `http_reason`, or `more_space_needed`.
    switch (failure.cause) {
    case FailureCause::none:
        // Empty, so a caller can tell that there is nothing to show.
        return {};
    case FailureCause::address_refused:
        return QStringLiteral("The address is not one this program downloads from: builds "
                              "come over https only.");
    case FailureCause::name_not_found:
        return QStringLiteral("The download server's name could not be found; please check your "
                              "internet connection.");
    case FailureCause::connection_refused:
        return QStringLiteral("The download server refused the connection; it may be down for a "
                              "while, please try again later.");
    case FailureCause::connection_reset:
        return QStringLiteral("The connection to the download server was cut; please check your "
                              "internet connection and try again.");
    case FailureCause::no_data:
        return QStringLiteral("The download server sent no data for %1 seconds; please check "
                              "your internet connection and try again.")
            .arg(seconds(failure.stall));
    // Unlike no_data, this is about data that did arrive but too slowly, so no length of silence
    // is given.
    case FailureCause::stalled:
        return QStringLiteral("The download stalled: data came too slowly for it to end; please "
                              "check your internet connection and try again.");
    case FailureCause::tls_untrusted:
        return QStringLiteral("The download server's certificate is not trusted: a program on "
                              "this computer or network may intercept secure connections.");
    case FailureCause::tls_handshake:
        return QStringLiteral("A secure connection to the download server could not be set up.");
    case FailureCause::proxy_credentials:
        return QStringLiteral("The network's proxy asks for credentials (407), which this "
                              "program cannot give; please use another network or download the "
                              "build by other means.");
    case FailureCause::proxy_error:
        return QStringLiteral("The network's proxy could not be used; please check the proxy "
                              "settings or use another network.");
    case FailureCause::http_status: {
        // Status 404 with the reason "Not Found" gives "404 (Not Found)", without a reason just
        // "404". Both values go into one arg() call on purpose: the reason is text from the
        // server, and with chained calls a "%2" or the like inside an inserted value could be
        // replaced in turn.
        const QString status = failure.http_reason.isEmpty()
            ? QString::number(failure.http_status)
            : QStringLiteral("%1 (%2)").arg(
                QString::number(failure.http_status), failure.http_reason);
        switch (failure.http_status) {
        // For these the user is sent back to the list of builds, since asking the same address
        // again is unlikely to help.
        case 403:
        case 404:
        case 410:
            return QStringLiteral("The build is no longer at its address (the download server "
                                  "answered with HTTP status %1); refresh the list of builds, "
                                  "the catalogue may name a new one.")
                .arg(status);
        // These usually pass with time, so the advice is to wait and not to refresh the list.
        case 429:
        case 503:
            return QStringLiteral("The download server is busy (HTTP status %1); please try "
                                  "again in a few minutes.")
                .arg(status);
        // Each branch of this inner switch returns, so control does not fall through into
        // body_short. A new branch has to return as well.
        default:
            return QStringLiteral("The download server answered with HTTP status %1.").arg(status);
        }
    }
    case FailureCause::body_short:
        return QStringLiteral("The download ended before the whole file had arrived; please try "
                              "again.");
    case FailureCause::too_large:
        return QStringLiteral("The server sent more than the file can hold: it is not the file "
                              "this program asked for.");
    // Size and checksum failures have separate sentences, so a report from a user shows which of
    // the two tests stopped the file.
    case FailureCause::size_mismatch:
        return QStringLiteral("The downloaded file does not have the size the catalogue gives: "
                              "it was damaged on the way or changed on the server.");
    case FailureCause::digest_mismatch:
        return QStringLiteral("The downloaded file does not match the catalogue's checksum: it "
                              "was damaged on the way or changed on the server.");
    case FailureCause::web_page:
        return QStringLiteral("The server sent a web page instead of the mod build; a login page "
                              "or a proxy may be in the way.");
    case FailureCause::not_archive:
        return QStringLiteral("The download is not a complete app.asar archive.");
    case FailureCause::bad_signature:
        return QStringLiteral("The catalogue's signature does not match: it was not published "
                              "by the JOV project, or it was changed on the way.");
    case FailureCause::catalogue_outdated:
        return QStringLiteral("The catalogue is older than one this computer has already seen; a "
                              "mirror may be out of date. Please try again later.");
    case FailureCause::not_json:
        return QStringLiteral("The catalogue server sent something that is not a catalogue.");
    // The amount is raised to at least 1, so a missing or negative value does not read as "0 bytes
    // more". The C locale keeps the number in the same form on every system, with one decimal and
    // binary units: 1572864 bytes reads "1.5 MiB".
    case FailureCause::no_space:
        return QStringLiteral("There is not enough free space on the launcher's drive: %1 more "
                              "is needed.")
            .arg(QLocale::c().formattedDataSize(
                std::max<qint64>(failure.more_space_needed, 1), 1, QLocale::DataSizeIecFormat));
    case FailureCause::folder_not_writable:
        return QStringLiteral("The launcher's folder cannot be written: it is read-only or you "
                              "do not have permission.");
    case FailureCause::redirect_refused:
        return QStringLiteral("The download address sent this program on to an address it does "
                              "not fetch from (not secure, or not the same kind of address).");
    case FailureCause::redirect_loop:
        return QStringLiteral("The download address redirects in a loop.");
    case FailureCause::canceled:
        return QStringLiteral("The installation was canceled.");
    // Leaves the switch for the general sentence below, which also serves a value outside the
    // enumeration.
    case FailureCause::other:
        break;
    }
    return QStringLiteral("An unexpected error stopped the installation; the log has the "
                          "details.");
}

} // namespace jov
