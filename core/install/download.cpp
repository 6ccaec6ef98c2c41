#include "core/install/download.h"

#include "core/install/sha256_digest.h"
#include "core/net/address_policy.h"
#include "core/net/request.h"
#include "platform/files/file_ops.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSslError>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace jov {

namespace {

QString shown(const QUrl& url)
{
    return redacted_address(url);
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString seconds(std::chrono::milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

bool is_https(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Closes a reply's connection on every path out of an attempt.
struct ReplyCloser {
    void operator()(QNetworkReply* reply) const
    {
        reply->abort();
        delete reply;
    }
};
using ReplyHolder = std::unique_ptr<QNetworkReply, ReplyCloser>;

DownloadError fail(FailureCause cause, const QString& detail)
{
    NetFailure f;
    f.cause = cause;
    return DownloadError(f, detail);
}

} // namespace

DownloadError::DownloadError(const NetFailure& f, const QString& detail)
    : std::runtime_error(
        (failure_cause_name(f.cause) + QStringLiteral(": ") + detail).toStdString())
    , failure(f)
{ }

std::chrono::milliseconds default_retry_pause(int attempt)
{
    // A dropped connection is often back at once; a server in trouble gets a little longer.
    if (attempt <= 2)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(500) * (1 << std::clamp(attempt - 3, 0, 4));
}

struct Download::State {
    QString dest;
    platform::OutputFile file;
    std::optional<Sha256Digest> digest;
    qint64 downloaded = 0; // bytes in the file
    qint64 shown = 0; // the most ever reported: the bar never goes back
    qint64 total = 0; // the whole file's size, once an answer gave it
    // The first answer's strong ETag, else its Last-Modified: the rest of a cut transfer is
    // only taken from the file that carries it. Empty: nothing to resume from.
    QByteArray validator;
    bool validator_is_etag = false;
    bool answered = false; // a first 2xx answer has come
    bool restarted = false; // a 200 to a range request started the file over
    bool started_over = false; // a range from another file was dropped and the file begun anew
    QUrl last_hop;
    NetFailure last_cut; // why the previous attempt ended early
};

Download::Download(
    QNetworkAccessManager& network, const std::atomic_bool& stop, const DownloadSettings& settings)
    : _network(network)
    , _stop(stop)
    , _settings(settings)
{ }

void Download::wake()
{
    if (_loop)
        _loop->quit();
}

void Download::_pause(std::chrono::milliseconds ms)
{
    if (ms.count() <= 0)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    _loop = &loop;
    loop.exec();
    _loop = nullptr;
}

QByteArray Download::run(const QUrl& url, const QString& dest)
{
    if (!is_allowed_download_address(url))
        throw fail(FailureCause::address_refused,
            QStringLiteral("download address %1 is neither https nor a loopback http address")
                .arg(shown(url)));
    State state;
    state.dest = dest;
    state.last_hop = url;
    const platform::FileStep opened = state.file.open(dest.toStdString());
    if (!opened.ok())
        throw fail(opened.result == platform::FileStepResult::refused
                ? FailureCause::folder_not_writable
                : FailureCause::other,
            QStringLiteral("could not create %1: %2")
                .arg(shown(dest), QString::fromStdString(opened.error)));
    state.digest.emplace();

    const int attempts = _settings.resume ? MAX_DOWNLOAD_ATTEMPTS : 1;
    for (int attempt = 1;; ++attempt) {
        NetFailure cut;
        QString detail;
        const AttemptEnd end = _attempt(url, state, cut, detail);
        if (end == AttemptEnd::complete)
            break;
        if (end == AttemptEnd::start_over) {
            // The rest came from another file (changed on the server, another mirror): what is
            // here is dropped and the file is fetched whole, once.
            if (state.started_over)
                throw fail(FailureCause::other,
                    detail + QStringLiteral(", and again after starting over"));
            state.started_over = true;
            _start_over(state);
            if (on_log)
                on_log(QStringLiteral("%1; starting the download over.").arg(detail));
            --attempt; // a new file, not another try at the cut one
            continue;
        }
        state.last_cut = cut;
        if (attempt >= attempts)
            throw DownloadError(cut, detail);
        const qint64 whole = state.total > 0 ? state.total : _settings.expected_size;
        const QString at = whole > 0
            ? QStringLiteral("%1 %").arg(std::min<qint64>(state.downloaded * 100 / whole, 100))
            : QLocale::c().formattedDataSize(state.downloaded, 1, QLocale::DataSizeIecFormat);
        if (on_log) {
            on_log(
                QStringLiteral("Transfer cut (%1): %2").arg(failure_cause_name(cut.cause), detail));
            // Without a strong validator nothing tells the rest of this file from that of
            // another one: the file is fetched whole again.
            on_log(QStringLiteral("Connection lost at %1; %2 (attempt %3 of %4)…")
                       .arg(at,
                           state.validator.isEmpty() ? QStringLiteral("starting over")
                                                     : QStringLiteral("resuming"))
                       .arg(attempt + 1)
                       .arg(attempts));
        }
        _pause(_settings.retry_pause ? _settings.retry_pause(attempt + 1)
                                     : std::chrono::milliseconds(0));
        if (_stop.load())
            throw fail(FailureCause::canceled, QStringLiteral("Canceled"));
    }
    return _finish(state, shown(state.last_hop));
}

QByteArray Download::copy(const QString& source, const QString& dest)
{
    State state;
    state.dest = dest;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw fail(FailureCause::other,
            QStringLiteral("could not read %1: %2").arg(shown(source), in.errorString()));
    state.total = in.size();
    if (_settings.expected_size > 0 && state.total != _settings.expected_size)
        throw fail(FailureCause::size_mismatch,
            QStringLiteral("%1 has %2 bytes, the manifest gives %3")
                .arg(shown(source))
                .arg(state.total)
                .arg(_settings.expected_size));
    if (on_length)
        on_length(state.total);
    const platform::FileStep opened = state.file.open(dest.toStdString());
    if (!opened.ok())
        throw fail(opened.result == platform::FileStepResult::refused
                ? FailureCause::folder_not_writable
                : FailureCause::other,
            QStringLiteral("could not create %1: %2")
                .arg(shown(dest), QString::fromStdString(opened.error)));
    state.digest.emplace();
    QByteArray piece(DOWNLOAD_PIECE_SIZE, Qt::Uninitialized);
    for (;;) {
        if (_stop.load())
            throw fail(FailureCause::canceled, QStringLiteral("Canceled"));
        const qint64 got = in.read(piece.data(), piece.size());
        if (got < 0)
            throw fail(FailureCause::other,
                QStringLiteral("could not read %1: %2").arg(shown(source), in.errorString()));
        if (got == 0)
            break;
        const platform::FileStep written = state.file.write(piece.constData(), size_t(got));
        if (!written.ok())
            throw fail(FailureCause::other,
                QStringLiteral("could not write %1: %2")
                    .arg(shown(dest), QString::fromStdString(written.error)));
        state.digest->add(piece.constData(), qsizetype(got));
        state.downloaded += got;
        if (on_progress)
            on_progress(state.downloaded, state.total);
    }
    return _finish(state, shown(source));
}

QByteArray Download::_finish(State& state, const QString& source)
{
    if (_settings.expected_size > 0 && state.downloaded != _settings.expected_size)
        throw fail(FailureCause::size_mismatch,
            QStringLiteral("received %1 bytes from %2, the manifest gives %3")
                .arg(state.downloaded)
                .arg(source)
                .arg(_settings.expected_size));
    // On the disk before it can be renamed into place.
    const platform::FileStep synced = state.file.sync();
    if (!synced.ok())
        throw fail(FailureCause::other,
            QStringLiteral("could not flush %1: %2")
                .arg(shown(state.dest), QString::fromStdString(synced.error)));
    state.file.close();
    if (state.downloaded == 0)
        throw fail(FailureCause::other,
            QStringLiteral("Downloaded file is empty (0 bytes) from ") + source);
    const QByteArray received = state.digest->hex();
    if (received.isEmpty())
        throw fail(FailureCause::other,
            QStringLiteral("the checksum of %1 could not be computed").arg(shown(state.dest)));
    if (!_settings.expected_sha256.isEmpty() && received != _settings.expected_sha256)
        throw fail(FailureCause::digest_mismatch,
            QStringLiteral("received SHA-256 %1, the manifest gives %2")
                .arg(
                    QString::fromLatin1(received), QString::fromLatin1(_settings.expected_sha256)));
    return received;
}

void Download::_start_over(State& state)
{
    const platform::FileStep reopened = state.file.open(state.dest.toStdString());
    if (!reopened.ok())
        throw fail(FailureCause::other,
            QStringLiteral("could not start %1 over: %2")
                .arg(shown(state.dest), QString::fromStdString(reopened.error)));
    state.digest.emplace();
    state.downloaded = 0;
    state.total = 0;
    state.validator.clear();
    state.validator_is_etag = false;
}

Download::AttemptEnd Download::_attempt(
    const QUrl& start, State& state, NetFailure& cut, QString& detail)
{
    // Only a file that names itself by a strong validator is resumed.
    const qint64 offset = state.validator.isEmpty() ? 0 : state.downloaded;
    QUrl hop = start;
    QSet<QUrl> seen { start };
    for (int hops = 0;; ++hops) {
        state.last_hop = hop;
        QNetworkRequest request = make_request(hop, _settings.timeout);
        // Set by us, so the body is neither compressed nor unpacked on the way: stored as sent.
        request.setRawHeader("Accept-Encoding", "identity");
        // Each hop is asked for, judged and followed here, one request at a time: the body of
        // a redirect is never read, let alone written.
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (offset > 0) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
            request.setRawHeader("If-Range", state.validator);
        }

        // Sent as a custom request with the verb GET: Qt treats it as not idempotent and so
        // never sends it again by itself when the connection closes early. For a plain get()
        // it does (up to twice), and appends the new answer's body to what the reply already
        // gave: the bytes of several answers in one file.
        ReplyHolder reply(_network.sendCustomRequest(request, QByteArrayLiteral("GET")));
        QNetworkReply* r = reply.get();
        // Memory stays bounded whatever the size of the file: Qt reads ahead at most one piece.
        r->setReadBufferSize(DOWNLOAD_PIECE_SIZE);
        bool tls_errors = false;
        QString tls_text;
        QObject::connect(r, &QNetworkReply::sslErrors, r, [&](const QList<QSslError>& errors) {
            tls_errors = true;
            for (const QSslError& e : errors)
                tls_text
                    += (tls_text.isEmpty() ? QString() : QStringLiteral("; ")) + e.errorString();
        });
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
        QObject::connect(r, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        _loop = &loop;
        struct LoopGuard {
            QEventLoop*& slot;
            ~LoopGuard() { slot = nullptr; }
        } guard { _loop };
        const auto canceled
            = [] { return fail(FailureCause::canceled, QStringLiteral("Canceled")); };

        // Until the answer's head is there.
        while (!r->isFinished() && !r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
            && !_stop.load())
            loop.exec();
        if (_stop.load())
            throw canceled();
        const QVariant status_attr = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status_attr.isValid()) {
            NetFailure f = transport_failure(*r, tls_errors, _settings.timeout);
            QString text = f.cause == FailureCause::no_data
                ? QStringLiteral("no data for %1 seconds from %2")
                      .arg(seconds(_settings.timeout), shown(hop))
                : QStringLiteral("%1 (%2)").arg(r->errorString(), shown(hop));
            if (!tls_text.isEmpty())
                text += QStringLiteral(": ") + tls_text;
            // An answer had come before: this is the same kind of cut as one in the body.
            if (state.answered
                && (f.cause == FailureCause::connection_reset
                    || f.cause == FailureCause::no_data)) {
                cut = f;
                detail = text;
                return AttemptEnd::cut;
            }
            throw DownloadError(f, text);
        }
        const int status = status_attr.toInt();
        const QString reason
            = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();

        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            const QByteArray location = r->rawHeader("Location");
            reply.reset(); // the body of a redirect is never read
            const QUrl next = hop.resolved(QUrl::fromEncoded(location.trimmed()));
            if (location.trimmed().isEmpty() || !next.isValid()) {
                NetFailure f;
                f.cause = FailureCause::http_status;
                f.http_status = status;
                f.http_reason = reason;
                throw DownloadError(f,
                    QStringLiteral("HTTP status %1 without a usable Location from %2")
                        .arg(status)
                        .arg(shown(hop)));
            }
            const bool downgrade = is_https(hop) && !is_https(next);
            if (downgrade || !is_allowed_download_address(next))
                throw fail(FailureCause::redirect_refused,
                    QStringLiteral("redirect from %1 to %2 refused (%3)")
                        .arg(shown(hop), shown(next),
                            downgrade ? QStringLiteral("https to http")
                                      : QStringLiteral("address not allowed")));
            if (seen.contains(next))
                throw fail(FailureCause::redirect_loop,
                    QStringLiteral("%1 redirects back to %2").arg(shown(hop), shown(next)));
            if (hops + 1 > MAX_REDIRECTS)
                throw fail(FailureCause::redirect_loop,
                    QStringLiteral("more than %1 redirects from %2")
                        .arg(MAX_REDIRECTS)
                        .arg(shown(start)));
            seen.insert(next);
            hop = next;
            continue;
        }

        // The file the range was asked of is gone or shorter now.
        if (offset > 0 && status == 416) {
            detail = QStringLiteral("%1 answered 416 to the request from byte %2")
                         .arg(shown(hop))
                         .arg(offset);
            return AttemptEnd::start_over;
        }
        if (status < 200 || status > 299 || (offset == 0 && status == 206)) {
            NetFailure f;
            f.cause = FailureCause::http_status;
            f.http_status = status;
            f.http_reason = reason;
            throw DownloadError(f,
                QStringLiteral("HTTP status %1%2 from %3%4")
                    .arg(QString::number(status),
                        reason.isEmpty() ? QString() : QLatin1Char(' ') + reason, shown(hop),
                        hops > 0 ? QStringLiteral(" after %1 redirects").arg(hops) : QString()));
        }

        bool numeric = false;
        qint64 announced = r->rawHeader("Content-Length").trimmed().toLongLong(&numeric);
        if (!numeric || announced < 0)
            announced = 0;
        const bool chunked
            = r->rawHeader("Transfer-Encoding").toLower().contains(QByteArrayLiteral("chunked"));
        qint64 whole = 0; // the whole file's size this answer gives
        if (offset > 0 && status == 206) {
            // "bytes <first>-<last>/<size or *>"; it must go on where the file stands.
            static const QRegularExpression range(
                QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"));
            const QRegularExpressionMatch m
                = range.match(QString::fromLatin1(r->rawHeader("Content-Range")));
            const qint64 first = m.hasMatch() ? m.captured(1).toLongLong() : -1;
            const qint64 size = m.hasMatch() && m.captured(3) != QLatin1String("*")
                ? m.captured(3).toLongLong()
                : 0;
            // The rest must be of the file the first answer described, from where it stands.
            const QByteArray same = state.validator_is_etag
                ? r->rawHeader("ETag").trimmed()
                : r->rawHeader("Last-Modified").trimmed();
            if (same != state.validator) {
                detail = QStringLiteral("%1 sent the rest of another file (%2 %3, the first answer "
                                        "gave %4)")
                             .arg(shown(hop),
                                 state.validator_is_etag ? QStringLiteral("ETag")
                                                         : QStringLiteral("Last-Modified"),
                                 QString::fromLatin1(same.isEmpty() ? "none" : same),
                                 QString::fromLatin1(state.validator));
                return AttemptEnd::start_over;
            }
            if (first != offset || (state.total > 0 && size > 0 && size != state.total)) {
                detail = QStringLiteral("%1 answered the request from byte %2 with the range "
                                        "\"%3\"")
                             .arg(shown(hop))
                             .arg(offset)
                             .arg(QString::fromLatin1(r->rawHeader("Content-Range")));
                return AttemptEnd::start_over;
            }
            whole = size > 0 ? size : (announced > 0 ? offset + announced : 0);
        } else {
            if (offset > 0) {
                // The server ignores ranges, or the file changed: from zero again, once.
                // The cut that led here is the cause the user can act on.
                if (state.restarted)
                    throw DownloadError(state.last_cut,
                        QStringLiteral("the transfer from %1 was cut at byte %2, and the server "
                                       "sent the whole file again a second time instead of the "
                                       "rest")
                            .arg(shown(hop))
                            .arg(offset));
                state.restarted = true;
                _start_over(state);
                if (on_log)
                    on_log(QStringLiteral("The server sent the whole file again; starting over."));
            } else if (state.downloaded > 0) {
                // Asked whole again (no validator to resume by): what a cut left goes.
                _start_over(state);
            }
            whole = announced;
            // Without a length or chunked framing, the end of the body is only the end of the
            // connection, and a cut connection would look like a whole file. Only a digest
            // can tell them apart.
            if (!numeric && !chunked && _settings.expected_sha256.isEmpty())
                throw fail(FailureCause::other,
                    QStringLiteral("%1 sent no length and the manifest gives no checksum: a cut "
                                   "connection could not be told from a complete file")
                        .arg(shown(hop)));
            const QByteArray etag = r->rawHeader("ETag").trimmed();
            // A weak tag cannot validate a range, and with one the Last-Modified says no more
            // (a server that keeps only weak tags may serve another file at the same time).
            state.validator_is_etag = !etag.isEmpty() && !etag.startsWith("W/");
            state.validator = state.validator_is_etag
                ? etag
                : (etag.isEmpty() ? r->rawHeader("Last-Modified").trimmed() : QByteArray());
        }
        const bool first_answer = !state.answered;
        state.answered = true;
        if (whole > 0) {
            if (_settings.expected_size > 0 && whole != _settings.expected_size)
                throw fail(FailureCause::size_mismatch,
                    QStringLiteral("%1 announces %2 bytes, the manifest gives %3")
                        .arg(shown(hop))
                        .arg(whole)
                        .arg(_settings.expected_size));
            if (_settings.size_bound > 0 && whole > _settings.size_bound)
                throw fail(FailureCause::too_large,
                    QStringLiteral("the download from %1 is larger than the expected %2 bytes")
                        .arg(shown(hop))
                        .arg(_settings.size_bound));
            if (state.total == 0 && on_length && first_answer)
                on_length(whole);
            state.total = whole;
        } else if (first_answer && on_length && _settings.expected_size > 0) {
            on_length(_settings.expected_size);
        }

        // The body, piece by piece.
        QByteArray piece(DOWNLOAD_PIECE_SIZE, Qt::Uninitialized);
        for (;;) {
            while (!r->isFinished() && r->bytesAvailable() == 0 && !_stop.load())
                loop.exec();
            if (_stop.load())
                throw canceled();
            if (!r->isOpen())
                break; // aborted by the time-out: nothing more to read
            const qint64 got = r->read(piece.data(), DOWNLOAD_PIECE_SIZE);
            if (got <= 0) {
                if (r->isFinished())
                    break;
                continue;
            }
            const platform::FileStep written = state.file.write(piece.constData(), size_t(got));
            if (!written.ok()) {
                const QStorageInfo volume(QFileInfo(state.dest).absolutePath());
                const qint64 free = volume.isValid() ? volume.bytesAvailable() : -1;
                const qint64 left
                    = std::max(state.total, _settings.expected_size) - state.downloaded;
                if (free >= 0 && free < got) {
                    NetFailure f;
                    f.cause = FailureCause::no_space;
                    f.more_space_needed = std::max(left, got) - free;
                    throw DownloadError(f,
                        QStringLiteral("could not write %1: %2")
                            .arg(shown(state.dest), QString::fromStdString(written.error)));
                }
                throw fail(written.result == platform::FileStepResult::refused
                        ? FailureCause::folder_not_writable
                        : FailureCause::other,
                    QStringLiteral("could not write %1: %2")
                        .arg(shown(state.dest), QString::fromStdString(written.error)));
            }
            state.digest->add(piece.constData(), qsizetype(got));
            state.downloaded += got;
            const qint64 bound = state.total > 0 ? state.total : _settings.size_bound;
            if (bound > 0 && state.downloaded > bound)
                throw fail(_settings.expected_size > 0 ? FailureCause::size_mismatch
                                                       : FailureCause::too_large,
                    QStringLiteral("the download from %1 is larger than the expected %2 bytes")
                        .arg(shown(hop))
                        .arg(bound));
            state.shown = std::max(state.shown, state.downloaded);
            if (on_progress)
                on_progress(state.shown, state.total);
        }

        // Every announced byte is here: a connection that ends badly after the last one has
        // not cut the file (asking for the rest would only get a 416).
        const bool all_announced = state.total > 0 && state.downloaded == state.total;
        if (r->error() != QNetworkReply::NoError && !all_announced) {
            NetFailure f = transport_failure(*r, tls_errors, _settings.timeout);
            if (f.cause == FailureCause::no_data)
                detail = QStringLiteral("no data for %1 seconds from %2")
                             .arg(seconds(_settings.timeout), shown(hop));
            else if (state.total > 0)
                detail = QStringLiteral("body ended after %1 of %2 bytes from %3 (%4)")
                             .arg(state.downloaded)
                             .arg(state.total)
                             .arg(shown(hop), r->errorString());
            else
                detail = QStringLiteral("%1 after %2 bytes (%3)")
                             .arg(r->errorString())
                             .arg(state.downloaded)
                             .arg(shown(hop));
            // Qt tells a reset from an orderly close by neither code nor state: a connection
            // that ends before the announced length is a short body, one without a length a
            // reset connection.
            if (f.cause == FailureCause::other
                || (f.cause == FailureCause::connection_reset && state.total > 0
                    && state.downloaded < state.total))
                f.cause = state.total > 0 && state.downloaded < state.total
                    ? FailureCause::body_short
                    : FailureCause::connection_reset;
            cut = f;
            return AttemptEnd::cut;
        }
        // Ended cleanly, but short of what was announced (the length, or the manifest's size
        // for a body that only the closed connection ends).
        const qint64 expected_end = state.total > 0
            ? state.total
            : (!chunked && _settings.expected_size > 0 ? _settings.expected_size : 0);
        if (expected_end > 0 && state.downloaded < expected_end) {
            cut.cause = FailureCause::body_short;
            detail = QStringLiteral("body ended after %1 of %2 bytes from %3")
                         .arg(state.downloaded)
                         .arg(expected_end)
                         .arg(shown(hop));
            return AttemptEnd::cut;
        }
        return AttemptEnd::complete;
    }
}

} // namespace jov
