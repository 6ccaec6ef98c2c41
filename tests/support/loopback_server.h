// A real HTTP / HTTPS server on 127.0.0.1 for network tests.
//
// It runs on a thread of its own, so the code under test may block the test's thread (a local
// event loop, a worker waited for) and large bodies stream at full speed. Typical use:
//
//     LoopbackServer server;                        // or LoopbackServer(LoopbackServer::Https)
//     QVERIFY(server.start());
//     server.set_route("/m.json", Route::ok("{}"));
//     Route slow = Route::ok(Body::pattern(1 << 30));
//     slow.framing = Framing::Chunked;
//     slow.pause_at = 4096;                         // hold the body there ...
//     server.set_route("/big", slow);
//     ... fetch server.url("/big") ...
//     QVERIFY(QSignalSpy(&server, &LoopbackServer::paused).wait()); // ... until the test
//     server.release();                                              // lets it go on
//     QCOMPARE(server.requests().first().header("user-agent"), "...");
//
// A request in absolute form (as sent to a proxy) is looked up by its path, so the server can
// stand in for a proxy too (a 407 route, say).
//
// Every response carries "Connection: close" and the connection ends after it, so one
// connection serves one request. A path without a route is answered with 404.
//
// HTTPS: every Https server of the process uses one self-signed certificate for 127.0.0.1 and
// localhost, made on first use with the openssl command. Clients refuse it like any unknown
// certificate; a TrustTestCertificate in scope makes the process trust it (see below).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QThread;

namespace jov::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// How the end of the body is told to the client.
enum class Framing {
    ContentLength, // "Content-Length: <size>"
    NoLength, // no length at all: the body ends when the server closes the connection
    Chunked, // "Transfer-Encoding: chunked", one chunk per piece
};

// The body of a response, produced piece by piece while it is sent; nothing forces it to be
// in memory as a whole.
struct Body {
    qint64 size = 0;
    // Gives the bytes [offset, offset + length) of the body. Called on the server's thread, so
    // it must only use what it captured by value (or what is itself thread-safe).
    std::function<QByteArray(qint64 offset, qint64 length)> read;

    static Body bytes(const QByteArray& data);
    // `size` bytes of pattern_bytes(): deterministic, not repeating at short distances.
    static Body pattern(qint64 size);
};

// The bytes [offset, offset + length) of the endless test pattern that Body::pattern serves;
// a test compares a download against it (or hashes it) without keeping the whole body.
QByteArray pattern_bytes(qint64 offset, qint64 length);

// What the server answers on one path.
struct Route {
    int status = 200;
    QByteArray reason; // empty: the usual phrase for the status
    HeaderList headers; // extra response headers, sent in this order
    Body body;
    Framing framing = Framing::ContentLength;
    qint64 piece_size = 64 * 1024; // bytes written (or chunked) at a time
    int piece_delay_ms = 0; // wait between two pieces
    // 0: as fast as the client takes it; else the body is paced to this many bytes a second
    // (per connection, a piece at a time), as a slower line would deliver it.
    qint64 bytes_per_second = 0;

    // Exactly placed interruptions, as body offsets (0: right after the headers); -1: none.
    qint64 pause_at = -1; // hold there, emit paused(), go on after release()
    qint64 stall_at = -1; // stop sending for good; the connection stays open
    qint64 close_at = -1; // send up to there, then close the connection
    bool stall_before_headers = false; // accept the request and never answer at all
    bool reset_before_headers = false; // read the request, then reset the connection

    // Transfers cut short, one entry per request on the path in the order they come: the n-th
    // request (from 0) ends at body offset cuts[n]; later requests are served whole.
    QList<qint64> cuts;
    enum class Cut { close, reset, stall };
    Cut cut_kind = Cut::close; // a clean close, a TCP reset, or silence with the line open
    // Answers "Range: bytes=N-" with 206 and the rest of the body, unless an If-Range does
    // not match the route's current ETag (or Last-Modified) header, which gets the whole body.
    bool ranges = false;
    // From the second request on, the file has changed: this ETag (or Last-Modified), and
    // this body when set.
    QByteArray etag_later;
    QByteArray last_modified_later;
    Body body_later;
    // Mirrors and caches that get ranges wrong: a range answered without looking at If-Range,
    // a Content-Range that starts this many bytes later than asked, or 416 to every range.
    bool if_range_ignored = false;
    qint64 range_start_shift = 0;
    bool range_refused = false;

    static Route ok(const QByteArray& body,
        const QByteArray& content_type = QByteArrayLiteral("application/json"));
    static Route ok(
        Body body, const QByteArray& content_type = QByteArrayLiteral("application/octet-stream"));
    static Route status_only(int status, const QByteArray& body = QByteArray());
    static Route redirect(const QUrl& to, int status = 302);
};

// One request as the server received it.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query
    HeaderList headers; // in the order received, names as sent
    bool tls = false;

    // Value of the first header with this name (any letter case); empty when there is none.
    QByteArray header(const QByteArray& name) const;
    bool has_header(const QByteArray& name) const;
};

class LoopbackEngine;
struct LoopbackShared;

class LoopbackServer : public QObject {
    Q_OBJECT
public:
    enum Scheme { Http, Https };

    explicit LoopbackServer(Scheme scheme = Http, QObject* parent = nullptr);
    ~LoopbackServer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port). False when that fails, or for Https
    // when no certificate could be made.
    bool start(quint16 port = 0);
    // Stops listening and drops every open connection; start() may be called again.
    void stop();
    quint16 port() const { return _port; }
    Scheme scheme() const { return _scheme; }
    // "http://127.0.0.1:<port><path>" (https for an Https server).
    QUrl url(const QString& path) const;

    // Sets (or replaces) the answer for a path; the query of a request is ignored for the
    // lookup. Takes effect for requests that arrive afterwards.
    void set_route(const QString& path, const Route& route);
    // Every request received so far, oldest first.
    QList<ReceivedRequest> requests() const;
    // How many requests asked for this path.
    int request_count(const QString& path) const;
    // Body bytes handed to the connections since the start or clear_requests().
    qint64 body_bytes_sent() const;
    void clear_requests();

    // Lets every transfer that is held at its pause_at go on.
    void release();

    // The certificate of every Https server; null when openssl could not make one.
    static QSslCertificate certificate();

Q_SIGNALS:
    // A transfer on `path` reached its pause_at `offset` and waits for release().
    void paused(const QString& path, qint64 offset);

private:
    Scheme _scheme;
    quint16 _port = 0;
    std::shared_ptr<LoopbackShared> _shared;
    QThread* _thread = nullptr;
    LoopbackEngine* _engine = nullptr;
};

// Why an Https server cannot run in this build, or empty. The Windows build's TLS is Qt's
// Schannel backend, which takes no server key from a file (and the tests there cannot start
// openssl to make one), so its tests skip what needs an Https server.
QString https_unavailable_reason();
#define JOV_SKIP_WITHOUT_HTTPS()                                                                   \
    do {                                                                                           \
        if (const QString why = ::jov::test::https_unavailable_reason(); !why.isEmpty())           \
            QSKIP(qPrintable(why));                                                                \
    } while (false)

// While one of these exists, the process-wide default TLS configuration (which every
// QNetworkAccessManager starts from) also trusts the test certificate, so https against a
// LoopbackServer succeeds. The previous default comes back when it goes out of scope.
class TrustTestCertificate {
public:
    TrustTestCertificate();
    ~TrustTestCertificate();
    TrustTestCertificate(const TrustTestCertificate&) = delete;
    TrustTestCertificate& operator=(const TrustTestCertificate&) = delete;

private:
    QSslConfiguration _previous;
};

} // namespace jov::test
