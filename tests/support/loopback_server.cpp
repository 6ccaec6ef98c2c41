/*
 * Answers HTTP requests on the loopback address with scripted responses, including broken, slow
 * and resumed ones, from a thread of its own. The test holds a LoopbackServer, which reaches the
 * engine on that thread through invoked calls; routes, received requests and the byte count sit in
 * a LoopbackShared that both sides hold. The engine creates one LoopbackConnection per socket,
 * which parses the request, copies its route, adapts it to repeats and ranges, writes the head and
 * then pumps the body. pump() returns whenever it has to wait and is entered again from a socket
 * signal, a timer or release(). start() must have succeeded before url() yields a usable port.
 */
#include "support/loopback_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace jov::test {

// The mutex guards routes and requests, which the test thread and the server thread both use.
// body_bytes is atomic instead, because pump() adds to it for each piece without taking the lock.
struct LoopbackShared {
    QMutex mutex;
    std::map<QString, Route> routes;
    QList<ReceivedRequest> requests;
    std::atomic<qint64> body_bytes { 0 };
};

namespace {

// Beyond this much unsent data the server waits for the client to read, so a large body never
// piles up in memory.
constexpr qint64 HIGH_WATER = 1024 * 1024;
// Limits what a client may send without completing its head; on_ready_read() aborts the connection
// beyond it.
constexpr qsizetype MAX_REQUEST_HEAD = 64 * 1024;

// The result depends on the argument alone, so a body's bytes at any offset can be computed
// without those before them. The unsigned arithmetic wraps around by design of the mix.
quint64 splitmix64(quint64 x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Used when the route sets no reason of its own. Codes not listed, such as the 416 of a refused
// range, get the neutral "Status".
QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 204:
        return QByteArrayLiteral("No Content");
    case 206:
        return QByteArrayLiteral("Partial Content");
    case 301:
        return QByteArrayLiteral("Moved Permanently");
    case 302:
        return QByteArrayLiteral("Found");
    case 303:
        return QByteArrayLiteral("See Other");
    case 307:
        return QByteArrayLiteral("Temporary Redirect");
    case 308:
        return QByteArrayLiteral("Permanent Redirect");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 407:
        return QByteArrayLiteral("Proxy Authentication Required");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 502:
        return QByteArrayLiteral("Bad Gateway");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        return QByteArrayLiteral("Status");
    }
}

bool has_header(const HeaderList& headers, const QByteArray& name)
{
    return std::any_of(headers.cbegin(), headers.cend(),
        [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

struct TestIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// One self-signed certificate per process: an EC key is made in milliseconds.
const TestIdentity& test_identity()
{
    // The static makes this run once, on first use, with concurrent callers waiting for it. A
    // failure is kept as well: the certificate then stays null for the rest of the process, which
    // start() checks.
    static const TestIdentity identity = [] {
        TestIdentity made;
        QTemporaryDir dir;
        if (!dir.isValid())
            return made;
        const QString key_path = dir.filePath(QStringLiteral("key.pem"));
        const QString cert_path = dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // The address must be in subjectAltName because clients match the host of url() against
        // it. -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
        openssl.start(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), key_path, QStringLiteral("-out"), cert_path,
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost") });
        // waitForFinished() also returns false when openssl could not be started, so a machine
        // without it ends here too.
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            qWarning(
                "openssl could not make the test certificate: %s", openssl.readAll().constData());
            return made;
        }
        // Both files are read into memory now, since the temporary folder disappears when this
        // lambda returns.
        QFile key_file(key_path), cert_file(cert_path);
        if (!key_file.open(QIODevice::ReadOnly) || !cert_file.open(QIODevice::ReadOnly))
            return made;
        made.certificate = QSslCertificate(cert_file.readAll(), QSsl::Pem);
        made.key = QSslKey(key_file.readAll(), QSsl::Ec, QSsl::Pem);
        return made;
    }();
    return identity;
}

} // namespace

// Judges the platform only. An empty result does not promise that openssl can be run; start()
// finds that out.
QString https_unavailable_reason()
{
#ifdef Q_OS_WIN
    return QStringLiteral("no Https loopback server on Windows: Qt's Schannel backend takes no "
                          "server key from a file");
#else
    return {};
#endif
}

// --- bodies, routes, requests -------------------------------------------------------------

QByteArray pattern_bytes(qint64 offset, qint64 length)
{
    QByteArray out;
    if (length <= 0 || offset < 0)
        return out;
    out.resize(length);
    char* p = out.data();
    qint64 pos = offset;
    const qint64 end = offset + length;
    // Byte i of the pattern is byte (i % 8), little-endian, of splitmix64(i / 8).
    auto word_bytes = [](qint64 index, unsigned char* bytes) {
        const quint64 word = splitmix64(quint64(index));
        for (int k = 0; k < 8; ++k)
            bytes[k] = (unsigned char)((word >> (8 * k)) & 0xFF);
    };
    unsigned char bytes[8];
    // Single bytes up to the next multiple of 8, then whole words, then the rest. Offset 5 with
    // length 14 takes bytes 5 to 7 from word 0, copies word 1 for 8 to 15, and takes 16 to 18 from
    // word 2.
    while (pos < end && pos % 8 != 0) {
        word_bytes(pos / 8, bytes);
        *p++ = char(bytes[pos % 8]);
        ++pos;
    }
    while (end - pos >= 8) {
        word_bytes(pos / 8, bytes);
        std::memcpy(p, bytes, 8);
        p += 8;
        pos += 8;
    }
    // If bytes are left here, pos is a multiple of 8, so the tail starts with byte 0 of its word.
    if (pos < end) {
        word_bytes(pos / 8, bytes);
        for (int k = 0; pos < end; ++k, ++pos)
            *p++ = char(bytes[k]);
    }
    return out;
}

Body Body::bytes(const QByteArray& data)
{
    // The lambda holds its own QByteArray, so the body stays readable after the caller's data is
    // gone. mid() shortens a read that would pass the end.
    return Body { data.size(),
        [data](qint64 offset, qint64 length) { return data.mid(offset, length); } };
}

Body Body::pattern(qint64 size)
{
    // Nothing is stored: the bytes are computed as they are sent, so a huge size costs no memory.
    return Body { size, &pattern_bytes };
}

Route Route::ok(const QByteArray& body, const QByteArray& content_type)
{
    return ok(Body::bytes(body), content_type);
}

Route Route::ok(Body body, const QByteArray& content_type)
{
    Route r;
    r.body = std::move(body);
    if (!content_type.isEmpty())
        r.headers.append({ QByteArrayLiteral("Content-Type"), content_type });
    return r;
}

Route Route::status_only(int status, const QByteArray& body)
{
    Route r;
    r.status = status;
    r.body = Body::bytes(body);
    return r;
}

Route Route::redirect(const QUrl& to, int status)
{
    Route r = status_only(status);
    r.headers.append({ QByteArrayLiteral("Location"), to.toEncoded() });
    return r;
}

// The first match wins. An absent header and an empty one both give an empty array; has_header()
// tells them apart.
QByteArray ReceivedRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool ReceivedRequest::has_header(const QByteArray& name) const
{
    // The qualified name is needed because the member function hides the free one of the same
    // name.
    return jov::test::has_header(headers, name);
}

// --- the server thread --------------------------------------------------------------------

class LoopbackEngine : public QTcpServer {
    Q_OBJECT
public:
    LoopbackEngine(bool tls, std::shared_ptr<LoopbackShared> shared)
        : _tls(tls)
        , _shared(std::move(shared))
    { }

    bool tls() const { return _tls; }
    LoopbackShared& shared() { return *_shared; }

    void stop_all();
    void release_all();

Q_SIGNALS:
    void paused(const QString& path, qint64 offset);
    // The engine keeps no list of its connections; these two signals are how it reaches them.
    void release_requested();
    void stop_requested();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool _tls;
    std::shared_ptr<LoopbackShared> _shared;
};

// One connection: reads one request, sends one response, closes.
class LoopbackConnection : public QObject {
    Q_OBJECT
public:
    LoopbackConnection(QTcpSocket* socket, LoopbackEngine* engine)
        : QObject(engine)
        , _socket(socket)
        , _engine(engine)
    {
        // The socket becomes a child, so deleting the connection deletes it as well.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &LoopbackConnection::on_ready_read);
        connect(socket, &QTcpSocket::bytesWritten, this, &LoopbackConnection::pump);
        // Under TLS, unsent() also counts encrypted bytes, which drain later than the plain ones.
        // A pump waiting for them needs this signal to be woken.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &LoopbackConnection::pump);
        connect(socket, &QTcpSocket::disconnected, this, &LoopbackConnection::drop);
        connect(socket, &QTcpSocket::errorOccurred, this, &LoopbackConnection::drop);
        connect(engine, &LoopbackEngine::release_requested, this, &LoopbackConnection::release);
        // drop() is called directly too, so that the connection goes away even if abort() emits no
        // disconnected signal.
        connect(engine, &LoopbackEngine::stop_requested, this, [this] {
            _socket->abort();
            drop();
        });
    }

private:
    void on_ready_read();
    void respond();
    void pump();
    void release();
    void drop();
    void finish();
    void reset();
    qint64 unsent() const;

    QTcpSocket* _socket;
    LoopbackEngine* _engine;
    QByteArray _in;
    // Set once the request head is complete and not cleared again, which limits a connection to
    // one request.
    bool _responding = false;
    bool _done = false;
    bool _held = false;
    // A pause holds once. After release() the offset is still pause_at, and without this flag
    // pump() would stop there again.
    bool _pause_used = false;
    // Has no way back: a stalled response stays open until the client leaves or the server stops.
    bool _stalled = false;
    // At most one timer runs at a time. While it does, bytesWritten signals must not push the body
    // on early or start a second timer.
    bool _timer_pending = false;
    QString _path;
    // This connection's own copy, so it can be altered for the request, and a later set_route()
    // does not disturb a response under way.
    Route _route;
    // The next body byte to send, counted from the start of the whole body even when a range is
    // served.
    qint64 _offset = 0;
    qint64 _cut_at = -1; // this request's cut, as a body offset
    QElapsedTimer _pace; // since the head went out, for a paced body
    qint64 _pace_from = 0; // the body offset the pace counts from
};

// Called by QTcpServer for each accepted connection, on the engine's thread. A descriptor that
// cannot be adopted is dropped without a connection object.
void LoopbackEngine::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (_tls) {
        auto* ssl = new QSslSocket;
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        const TestIdentity& id = test_identity();
        ssl->setLocalCertificate(id.certificate);
        ssl->setPrivateKey(id.key);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    // No pointer is kept: the engine owns the object as its parent, and drop() deletes it earlier
    // when the connection ends.
    new LoopbackConnection(socket, this);
}

void LoopbackEngine::stop_all()
{
    // close() only ends listening; connections already accepted have to be told separately.
    close();
    Q_EMIT stop_requested();
}

void LoopbackEngine::release_all()
{
    Q_EMIT release_requested();
}

void LoopbackConnection::on_ready_read()
{
    _in += _socket->readAll();
    if (_responding)
        return; // one request per connection; anything after it is ignored
    // A head may arrive in several reads, and the blank line may be split between two, so the
    // search covers everything collected so far.
    const qsizetype end = _in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_in.size() > MAX_REQUEST_HEAD)
            _socket->abort();
        return;
    }
    _responding = true;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // value() gives an empty array for missing parts, so a malformed first line yields an empty
    // method or target.
    const QList<QByteArray> lines = _in.left(end).split('\n');
    ReceivedRequest request;
    request.tls = _engine->tls();
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Only the first colon separates, so a Host value with a port in it stays whole. Lines
        // without a name before the colon are ignored.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    QByteArray target = request.target;
    // A client talking to a proxy sends the full URL as target. Scheme and host are cut off so
    // that the same routes match: what remains may be /a?x=1, and dropping the query leaves /a.
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    const qsizetype query = target.indexOf('?');
    _path = QString::fromUtf8(query < 0 ? target : target.left(query));
    int earlier = 0; // requests on this path before this one
    {
        // Counting, recording and copying the route happen under one lock, so neither set_route()
        // nor clear_requests() can come in between. The request is appended after the count and
        // does not count itself.
        QMutexLocker lock(&_engine->shared().mutex);
        for (const ReceivedRequest& r : std::as_const(_engine->shared().requests)) {
            QByteArray t = r.target;
            if (t.startsWith("http://") || t.startsWith("https://")) {
                const qsizetype slash = t.indexOf('/', t.indexOf("//") + 2);
                t = slash < 0 ? QByteArray("/") : t.mid(slash);
            }
            const qsizetype q = t.indexOf('?');
            if (QString::fromUtf8(q < 0 ? t : t.left(q)) == _path)
                ++earlier;
        }
        _engine->shared().requests.append(request);
        const auto it = _engine->shared().routes.find(_path);
        _route = it != _engine->shared().routes.end()
            ? it->second
            : Route::status_only(404, QByteArrayLiteral("no route\n"));
    }
    // From the second request on a path, the resource can appear changed. Only headers the route
    // already has are replaced, and body_later takes effect only together with a new ETag or
    // Last-Modified.
    if (earlier > 0 && (!_route.etag_later.isEmpty() || !_route.last_modified_later.isEmpty())) {
        for (auto& h : _route.headers) {
            if (!_route.etag_later.isEmpty() && h.first.compare("ETag", Qt::CaseInsensitive) == 0)
                h.second = _route.etag_later;
            if (!_route.last_modified_later.isEmpty()
                && h.first.compare("Last-Modified", Qt::CaseInsensitive) == 0)
                h.second = _route.last_modified_later;
        }
        if (_route.body_later.read)
            _route.body = _route.body_later;
    }
    // One cut per request in order: with cuts of 100 and 200 the first response ends at body byte
    // 100, the second at 200, and the third has no cut. The positions are offsets in the whole
    // body, also for a resumed request.
    if (earlier < _route.cuts.size())
        _cut_at = _route.cuts.at(earlier);
    const QByteArray range = request.header("Range");
    if (_route.ranges && _route.status == 200 && range.startsWith("bytes=")
        && range.endsWith('-')) {
        bool numeric = false;
        // Only the open form is read: "bytes=100-" has ten characters, of which the three after
        // "bytes=" and before the dash are the number.
        qint64 from = range.mid(6, range.size() - 7).toLongLong(&numeric);
        QByteArray current;
        // An ETag takes precedence over Last-Modified whichever header comes first.
        for (const auto& h : std::as_const(_route.headers)) {
            if (h.first.compare("ETag", Qt::CaseInsensitive) == 0
                || (current.isEmpty()
                    && h.first.compare("Last-Modified", Qt::CaseInsensitive) == 0))
                current = h.second;
        }
        // If-Range asks for the rest only while the resource is unchanged. When the value differs,
        // the range is ignored and the whole body goes out with 200, so the client does not join
        // two versions.
        const bool valid = _route.if_range_ignored || !request.has_header("If-Range")
            || request.header("If-Range") == current;
        if (numeric && from > 0 && _route.range_refused) {
            _route.status = 416;
            _route.body = Body::bytes(QByteArray());
        } else if (numeric && valid && from > 0 && from < _route.body.size) {
            // The shift makes the answer start elsewhere than asked, capped at the last byte. With
            // size 1000, a request from 400 and a shift of 10, Content-Range says 410-999/1000 and
            // the length is 590.
            from = std::min(from + _route.range_start_shift, _route.body.size - 1);
            _route.status = 206;
            _route.headers.append({ QByteArrayLiteral("Content-Range"),
                "bytes " + QByteArray::number(from) + '-' + QByteArray::number(_route.body.size - 1)
                    + '/' + QByteArray::number(_route.body.size) });
            // respond() would announce the size of the whole body, so the length of the remainder
            // has to be set here.
            if (_route.framing == Framing::ContentLength)
                _route.headers.append({ QByteArrayLiteral("Content-Length"),
                    QByteArray::number(_route.body.size - from) });
            _offset = from;
        }
    }
    respond();
}

void LoopbackConnection::respond()
{
    // No head is written and the connection is left open, so the client runs into its own timeout.
    if (_route.stall_before_headers)
        return;
    if (_route.reset_before_headers) {
        _done = true;
        reset();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(_route.status) + ' '
        + (_route.reason.isEmpty() ? reason_phrase(_route.status) : _route.reason) + "\r\n";
    for (const auto& h : _route.headers)
        head += h.first + ": " + h.second + "\r\n";
    // A route may announce its own (wrong) length or framing; otherwise the framing decides.
    if (!has_header(_route.headers, "Content-Length")
        && !has_header(_route.headers, "Transfer-Encoding")) {
        // With neither framing no length is announced, and the closing of the connection marks the
        // end of the body.
        if (_route.framing == Framing::ContentLength)
            head += "Content-Length: " + QByteArray::number(_route.body.size) + "\r\n";
        else if (_route.framing == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
    }
    // Tells the client not to reuse a connection that serves one request.
    if (!has_header(_route.headers, "Connection"))
        head += "Connection: close\r\n";
    head += "\r\n";
    _socket->write(head);
    _pace.start();
    // Pacing counts from where this response starts. Counted from 0, a resume at byte 400 with 100
    // bytes per second would sit idle for four seconds first.
    _pace_from = _offset;
    pump();
}

qint64 LoopbackConnection::unsent() const
{
    qint64 n = _socket->bytesToWrite();
    if (auto* ssl = qobject_cast<QSslSocket*>(_socket))
        n += ssl->encryptedBytesToWrite();
    return n;
}

// Sends as much as it may and returns when something has to happen first; the flags checked here
// make calls at any other moment harmless. The marks are tested before the end of the body, so one
// equal to the body size still takes effect before finish().
void LoopbackConnection::pump()
{
    if (!_responding || _done || _held || _stalled || _timer_pending)
        return;
    const qint64 size = _route.body.size;
    while (true) {
        if (_offset == _route.pause_at && !_pause_used) {
            _pause_used = true;
            _held = true;
            Q_EMIT _engine->paused(_path, _offset);
            return;
        }
        if (_offset == _route.stall_at) {
            _stalled = true;
            return;
        }
        // Closes without the final chunk or the remaining announced bytes, so the client can see
        // that the body is incomplete.
        if (_offset == _route.close_at) {
            _done = true;
            _socket->disconnectFromHost(); // sends what is buffered, then closes
            return;
        }
        if (_offset == _cut_at) {
            if (_route.cut_kind == Route::Cut::stall) {
                _stalled = true;
                return;
            }
            _done = true;
            if (_route.cut_kind == Route::Cut::close) {
                _socket->disconnectFromHost();
                return;
            }
            // What is written goes out first, then a reset instead of an orderly close.
            _socket->flush();
            reset();
            return;
        }
        if (_offset >= size) {
            finish();
            return;
        }
        if (unsent() > HIGH_WATER)
            return; // bytesWritten brings us back
        // The clock gives the number of bytes due by now. At 1000 bytes per second, 250 ms after
        // the head, 250 are allowed; at offset 300 the wait is 51 ms, enough for byte 300 to be
        // due. A piece then goes out whole, and the next one waits longer for it.
        if (_route.bytes_per_second > 0) {
            const double rate = double(_route.bytes_per_second);
            const qint64 allowed = _pace_from + qint64(rate * double(_pace.nsecsElapsed()) / 1e9);
            if (_offset >= allowed) {
                // Ahead of the line's pace: go on when it has caught up with this byte.
                const int wait_ms = int(std::max(1.0, double(_offset - allowed + 1) * 1000 / rate));
                _timer_pending = true;
                // With the connection as context object, the timer's call is dropped if the
                // connection is deleted meanwhile.
                QTimer::singleShot(wait_ms, Qt::PreciseTimer, this, [this] {
                    _timer_pending = false;
                    pump();
                });
                return;
            }
        }
        // At least one byte per round, so a piece size of zero cannot keep the loop from
        // advancing.
        qint64 n = std::min(std::max<qint64>(_route.piece_size, 1), size - _offset);
        // Pieces are shortened to end exactly on the next mark, because the tests above compare
        // for equality and would miss one that was jumped over. With pieces of 1000, offset 500
        // and a pause at 800, this piece has 300 bytes.
        for (qint64 mark :
            { _pause_used ? -1 : _route.pause_at, _route.stall_at, _route.close_at, _cut_at }) {
            if (mark > _offset)
                n = std::min(n, mark - _offset);
        }
        const QByteArray data = _route.body.read ? _route.body.read(_offset, n) : QByteArray();
        if (data.isEmpty()) {
            // The body ran dry before its size: end the connection rather than spin.
            _done = true;
            _socket->disconnectFromHost();
            return;
        }
        if (_route.framing == Framing::Chunked)
            _socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        else
            _socket->write(data);
        _offset += data.size();
        // Counts body bytes as they are handed to the socket, without chunk sizes and separators;
        // the client may not have received them yet.
        _engine->shared().body_bytes += data.size();
        // No delay after the last piece, so the response ends at once.
        if (_route.piece_delay_ms > 0 && _offset < size) {
            _timer_pending = true;
            QTimer::singleShot(_route.piece_delay_ms, this, [this] {
                _timer_pending = false;
                pump();
            });
            return;
        }
    }
}

// The decltype names the platform's socket handle type, int or SOCKET, without calling ::socket.
void LoopbackConnection::reset()
{
    // No lingering: closing sends a reset instead of an orderly end.
    const struct linger hard = { 1, 0 };
    ::setsockopt(decltype(::socket(0, 0, 0))(_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
        reinterpret_cast<const char*>(&hard), sizeof hard);
    // Comes after setting the option, which needs the descriptor still open.
    _socket->abort();
}

void LoopbackConnection::finish()
{
    _done = true;
    // A chunked body ends with a chunk of length zero. It is left out when the route announces a
    // Transfer-Encoding of its own.
    if (_route.framing == Framing::Chunked && !has_header(_route.headers, "Transfer-Encoding"))
        _socket->write("0\r\n\r\n");
    _socket->disconnectFromHost();
}

void LoopbackConnection::release()
{
    // A release that arrives before the pause is not remembered, so a test should wait for
    // paused() first.
    if (!_held)
        return;
    _held = false;
    pump();
}

void LoopbackConnection::drop()
{
    // deleteLater() acts only when control is back in the event loop; until then _done keeps late
    // signals from sending more. Repeated calls do no harm.
    _done = true;
    deleteLater();
}

// --- the test-side object -----------------------------------------------------------------

LoopbackServer::LoopbackServer(Scheme scheme, QObject* parent)
    : QObject(parent)
    , _scheme(scheme)
    , _shared(std::make_shared<LoopbackShared>())
{
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("loopback-server"));
    // Made without a parent, since Qt does not move an object that has one to another thread.
    _engine = new LoopbackEngine(scheme == Https, _shared);
    _engine->moveToThread(_thread);
    // Lets the engine, and the connections it owns, be deleted on their own thread as it ends.
    connect(_thread, &QThread::finished, _engine, &QObject::deleteLater);
    connect(_engine, &LoopbackEngine::paused, this, &LoopbackServer::paused, Qt::QueuedConnection);
    _thread->start();
}

LoopbackServer::~LoopbackServer()
{
    // Must come before quit(): stop() blocks until the engine's event loop has run the call.
    stop();
    _thread->quit();
    _thread->wait();
    delete _thread;
}

bool LoopbackServer::start(quint16 port)
{
    // Also makes the certificate now, on the caller's thread, so that the first TLS connection
    // need not wait for openssl.
    if (_scheme == Https && test_identity().certificate.isNull())
        return false;
    bool ok = false;
    quint16 actual = 0;
    // The call blocks until the engine has run it, which keeps the captured locals valid. It must
    // not be made from the engine's own thread, where it would wait for itself.
    QMetaObject::invokeMethod(
        _engine,
        [&] {
            // When the server already listens, this succeeds with the current port and ignores the
            // one asked for. Port 0 lets the system choose, hence the question for the actual one.
            ok = _engine->isListening() || _engine->listen(QHostAddress::LocalHost, port);
            actual = _engine->serverPort();
        },
        Qt::BlockingQueuedConnection);
    _port = ok ? actual : 0;
    return ok;
}

// Returns after listening has ended and the open connections were aborted. The thread keeps
// running, so start() can be called again.
void LoopbackServer::stop()
{
    QMetaObject::invokeMethod(
        _engine, [this] { _engine->stop_all(); }, Qt::BlockingQueuedConnection);
}

QUrl LoopbackServer::url(const QString& path) const
{
    QUrl u;
    u.setScheme(_scheme == Https ? QStringLiteral("https") : QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(_port);
    // setPath() takes the text as a path alone, so a question mark in it does not begin a query.
    u.setPath(path);
    return u;
}

// Replaces an earlier route for the path and applies to requests that arrive from now on.
void LoopbackServer::set_route(const QString& path, const Route& route)
{
    QMutexLocker lock(&_shared->mutex);
    _shared->routes[path] = route;
}

QList<ReceivedRequest> LoopbackServer::requests() const
{
    QMutexLocker lock(&_shared->mutex);
    return _shared->requests;
}

int LoopbackServer::request_count(const QString& path) const
{
    QMutexLocker lock(&_shared->mutex);
    return int(std::count_if(
        _shared->requests.cbegin(), _shared->requests.cend(), [&](const ReceivedRequest& r) {
            // The query does not count: /a?x=1 is a request for /a.
            const qsizetype q = r.target.indexOf('?');
            return QString::fromUtf8(q < 0 ? r.target : r.target.left(q)) == path;
        }));
}

qint64 LoopbackServer::body_bytes_sent() const
{
    return _shared->body_bytes.load();
}

// Also starts the per-path counting afresh, so a route's cuts begin with the first one again and
// its changed ETag or body waits for a second request.
void LoopbackServer::clear_requests()
{
    LoopbackShared& shared = *_shared;
    QMutexLocker lock(&shared.mutex);
    shared.requests.clear();
    shared.body_bytes.store(0);
}

// Queued, so it returns at once, and the held responses go on later on the server's thread.
void LoopbackServer::release()
{
    QMetaObject::invokeMethod(
        _engine, [this] { _engine->release_all(); }, Qt::QueuedConnection);
}

QSslCertificate LoopbackServer::certificate()
{
    return test_identity().certificate;
}

// Changes the default for the whole process, for connections that take their configuration from it
// afterwards. The previous one is copied first and put back by the destructor, so nested objects
// must end in reverse order.
TrustTestCertificate::TrustTestCertificate()
    : _previous(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration trusted = _previous;
    trusted.addCaCertificate(LoopbackServer::certificate());
    QSslConfiguration::setDefaultConfiguration(trusted);
}

TrustTestCertificate::~TrustTestCertificate()
{
    QSslConfiguration::setDefaultConfiguration(_previous);
}

} // namespace jov::test

#include "loopback_server.moc"
