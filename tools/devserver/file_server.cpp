/*
 * Serves the files of one folder over HTTP, or over HTTPS when listen() gets a TLS configuration.
 * Each accepted socket gets a Connection, which collects bytes up to a blank line, parses one GET
 * or HEAD request, maps its target to a file through resolve_request_path() and sends that file in
 * pieces as the socket drains. All of it is driven by Qt signals, so a running event loop is
 * needed. An open file marks a response in progress, and further requests wait until it is sent.
 */
#include "file_server.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

namespace jov::devserver {

namespace {

constexpr qint64 CHUNK = 256 * 1024;
constexpr qint64 MAX_HEADER = 64 * 1024;

// The match is case-sensitive: "a.json" is sent as JSON, "a.JSON" as plain bytes.
QByteArray content_type(const QString& path)
{
    if (path.endsWith(QLatin1String(".json")))
        return "application/json";
    if (path.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

void log_line(const QString& peer, const QByteArray& method, const QByteArray& target, int status,
    qint64 bytes)
{
    // One multi-argument arg(): a "%2e" in the request target must stay text.
    const QString line = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                             .arg(QDateTime::currentDateTime().toString(Qt::ISODate), peer,
                                 QString::fromLatin1(method), QString::fromLatin1(target),
                                 QString::number(status), QString::number(bytes));
    std::fputs(line.toUtf8().constData(), stdout);
    // Stdout is usually block-buffered when redirected to a file or pipe; the flush makes each
    // request show at once.
    std::fflush(stdout);
}

// One connection: reads one request at a time, answers it, streams file bodies with
// back-pressure so a large archive never sits in memory.
class Connection : public QObject {
public:
    // The socket is the parent, so its deleteLater() on disconnect also deletes this object and
    // closes a half-sent file.
    Connection(QTcpSocket* socket, const QDir& root)
        : QObject(socket)
        , _socket(socket)
        , _root(root)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { _on_ready_read(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { _pump(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void _on_ready_read()
    {
        if (_file)
            return; // still sending; the next request waits in the buffer
        _buffer += _socket->readAll();
        const qsizetype end = _buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Without a blank line yet, 65536 buffered bytes are still accepted; one more gets
            // 431.
            if (_buffer.size() > MAX_HEADER)
                _respond_error(431, "Request Header Fields Too Large", "?", "?");
            return;
        }
        const QByteArray head = _buffer.left(end);
        // Drops the head and its four-byte terminator. What remains is the start of a request sent
        // early, kept for the next round.
        _buffer.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        // Splitting at "\n" leaves a "\r" that trimmed() removes: "GET /a.json HTTP/1.1\r" gives
        // three parts. A doubled space would give four and a 400.
        const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
        if (parts.size() != 3) {
            _respond_error(400, "Bad Request", "?", "?");
            return;
        }
        const QByteArray method = parts[0];
        const QByteArray target = parts[1];
        // HTTP/1.1 stays open by default, other versions close; a Connection header then overrides
        // either.
        _keep_alive = parts[2] == "HTTP/1.1";
        for (const QByteArray& l : lines) {
            const QByteArray lower = l.trimmed().toLower();
            if (lower.startsWith("connection:"))
                _keep_alive = !lower.contains("close");
        }
        if (method != "GET" && method != "HEAD") {
            _respond_error(405, "Method Not Allowed", method, target);
            return;
        }
        const QString path = resolve_request_path(
            _root, QUrl::fromEncoded(target, QUrl::StrictMode).path(QUrl::FullyDecoded));
        if (path.isEmpty()) {
            _respond_error(404, "Not Found", method, target);
            return;
        }
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            _respond_error(403, "Forbidden", method, target);
            return;
        }
        const qint64 size = file->size();
        QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type(path)
            + "\r\nContent-Length: " + QByteArray::number(size)
            + "\r\nConnection: " + (_keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
        _socket->write(header);
        // Logged before the body goes out, so the number is the announced size, not what the
        // client received.
        log_line(
            _socket->peerAddress().toString(), method, target, 200, method == "HEAD" ? 0 : size);
        if (method == "HEAD") {
            _finish_response();
            return;
        }
        _file = std::move(file);
        _pump();
    }

    void _pump()
    {
        // bytesWritten also fires for headers and error replies, when there is no file to
        // continue.
        if (!_file)
            return;
        // Keep about two chunks in flight.
        while (_socket->bytesToWrite() < 2 * CHUNK) {
            // With a 100-byte header queued, two full reads bring the queue to 524388 bytes, above
            // the 524288 limit, and the loop stops until bytesWritten calls again. An empty read
            // ends the response, at once for an empty file.
            const QByteArray piece = _file->read(CHUNK);
            if (piece.isEmpty()) {
                _file.reset();
                _finish_response();
                return;
            }
            _socket->write(piece);
        }
    }

    void _finish_response()
    {
        // disconnectFromHost() first sends what is still queued, so the end of the body is not cut
        // off.
        if (!_keep_alive) {
            _socket->disconnectFromHost();
            return;
        }
        // readyRead does not fire again for bytes that came during sending, so they are picked up
        // here. The queued call keeps pipelined requests from nesting ever deeper on the stack.
        if (!_buffer.isEmpty() || _socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                this, [this] { _on_ready_read(); }, Qt::QueuedConnection);
    }

    void _respond_error(
        int status, const QByteArray& reason, const QByteArray& method, const QByteArray& target)
    {
        const QByteArray body = QByteArray::number(status) + " " + reason + "\n";
        _socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason
            + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
        log_line(_socket->peerAddress().toString(), method, target, status, body.size());
        // Errors end the connection, even a 404: the client must reconnect for its next request.
        _keep_alive = false;
        _socket->disconnectFromHost();
    }

    QTcpSocket* _socket;
    QDir _root;
    QByteArray _buffer;
    // Non-null only while a body is being sent.
    std::unique_ptr<QFile> _file;
    bool _keep_alive = true;
};

} // namespace

QString resolve_request_path(const QDir& root, const QString& url_path)
{
    const QString root_path = root.canonicalPath();
    // With a missing root, the empty root_path would turn the lookup below into one from the top
    // of the file system.
    if (root_path.isEmpty() || url_path.contains(QChar(0)))
        return QString();
    const QFileInfo info(root_path + QLatin1Char('/') + url_path);
    const QString canonical = info.canonicalFilePath(); // empty when missing; links resolved
    if (canonical.isEmpty() || !info.isFile())
        return QString();
    // The slash matters: with root "/srv/files", a target leading to "/srv/files2/x" would pass a
    // bare prefix test.
    if (!canonical.startsWith(root_path + QLatin1Char('/')))
        return QString();
    return canonical;
}

FileServer::FileServer(QDir root, QObject* parent)
    : QObject(parent)
    , _root(std::move(root))
{ }

FileServer::~FileServer() = default;

bool FileServer::listen(
    const QHostAddress& address, quint16 port, const std::optional<QSslConfiguration>& tls)
{
    if (tls) {
        auto ssl = std::make_unique<QSslServer>();
        ssl->setSslConfiguration(*tls);
        _server = std::move(ssl);
    } else {
        _server = std::make_unique<QTcpServer>();
    }
    // QSslServer announces a connection once the handshake has finished.
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this,
        &FileServer::_on_new_connection);
    // On false, error_text() holds the reason.
    return _server->listen(address, port);
}

// After listen() with port 0 this gives the port the system chose; before listening it is 0.
quint16 FileServer::port() const
{
    return _server ? _server->serverPort() : 0;
}

QString FileServer::error_text() const
{
    return _server ? _server->errorString() : QString();
}

void FileServer::_on_new_connection()
{
    // One pass takes all waiting sockets; a later signal for one already taken finds null and does
    // nothing.
    while (QTcpSocket* socket = _server->nextPendingConnection())
        new Connection(socket, _root);
}

} // namespace jov::devserver
