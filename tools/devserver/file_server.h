// A small static file server for development and demos: GET and HEAD of files below one
// folder, streamed, one log line per request. Not for production use.
#pragma once

#include <QDir>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <memory>

namespace jov::devserver {

class FileServer : public QObject {
    Q_OBJECT
public:
    explicit FileServer(QDir root, QObject* parent = nullptr);
    ~FileServer() override;

    // Listens on the given address and port (0: any free port). With a TLS configuration the
    // server speaks HTTPS only.
    bool listen(const QHostAddress& address, quint16 port,
        const std::optional<QSslConfiguration>& tls = std::nullopt);
    quint16 port() const;
    QString error_text() const;

private:
    void _on_new_connection();

    QDir _root;
    std::unique_ptr<QTcpServer> _server;
};

// Maps a request path onto a file below root; empty when it leaves root or is no file.
QString resolve_request_path(const QDir& root, const QString& url_path);

} // namespace jov::devserver
