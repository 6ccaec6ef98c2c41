// jov_devserver: serves a folder as a catalogue service on loopback, for development and
// demos only.
#include "file_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

// Turns the command line into one FileServer and hands control to the Qt event loop, which then
// answers the requests. The options are checked before a socket is opened: a missing folder, a
// refused address or an unreadable certificate ends with exit code 2, and a failed listen with 1.
// The port is reported only once listening has succeeded, so a script that reads the line or the
// port file can connect at once.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jov_devserver"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Development catalogue service for JOV Installer: serves the files of one folder over "
        "HTTP (or HTTPS with the certificate given) on a loopback address and logs one line per "
        "request. For development and demos only; it is not a production server."));
    parser.addHelpOption();
    const QCommandLineOption root_opt(
        QStringLiteral("root"), QStringLiteral("Folder to serve."), QStringLiteral("dir"));
    const QCommandLineOption port_opt(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption bind_opt(QStringLiteral("bind"),
        QStringLiteral("Loopback address to listen on."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1"));
    const QCommandLineOption port_file_opt(QStringLiteral("port-file"),
        QStringLiteral("Write the port to this file once listening."), QStringLiteral("file"));
    const QCommandLineOption cert_opt(QStringLiteral("cert"),
        QStringLiteral("PEM certificate: serve HTTPS."), QStringLiteral("file"));
    const QCommandLineOption key_opt(QStringLiteral("key"),
        QStringLiteral("PEM private key for --cert."), QStringLiteral("file"));
    parser.addOptions({ root_opt, port_opt, bind_opt, port_file_opt, cert_opt, key_opt });
    // For --help and for unknown options process() prints its text and exits by itself, so the
    // code below sees only options declared above.
    parser.process(app);

    if (!parser.isSet(root_opt)) {
        std::fputs("jov_devserver: --root is required\n", stderr);
        return 2;
    }
    const QHostAddress address(parser.value(bind_opt));
    if (!address.isLoopback()) {
        std::fputs("jov_devserver: only loopback addresses are served\n", stderr);
        return 2;
    }
    std::optional<QSslConfiguration> tls;
    if (parser.isSet(cert_opt)) {
        QFile cert_file(parser.value(cert_opt));
        QFile key_file(parser.value(key_opt));
        // With --cert but no --key the key file has an empty name and cannot be opened, so this
        // branch also catches the missing option. A --key without --cert is not looked at.
        if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly)) {
            std::fputs("jov_devserver: cannot read --cert or --key\n", stderr);
            return 2;
        }
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // The file may hold several certificates, the server's own first and then its
        // intermediates.
        conf.setLocalCertificateChain(QSslCertificate::fromData(cert_file.readAll(), QSsl::Pem));
        conf.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Rsa, QSsl::Pem));
        // Concerns the certificates of clients: none is asked for. Clients still check the
        // server's certificate by their own rules.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls = conf;
    }

    jov::devserver::FileServer server(QDir(parser.value(root_opt)));
    // Text that is no number from 0 to 65535 converts to 0, which asks for a free port.
    if (!server.listen(address, parser.value(port_opt).toUShort(), tls)) {
        std::fprintf(
            stderr, "jov_devserver: cannot listen: %s\n", server.error_text().toUtf8().constData());
        return 1;
    }
    // Prints the port really bound, since the option may have been 0.
    std::printf("jov_devserver: serving %s on %s://%s:%u\n",
        QDir(parser.value(root_opt)).absolutePath().toUtf8().constData(), tls ? "https" : "http",
        address.toString().toUtf8().constData(), server.port());
    // Output into a pipe is buffered in blocks, and exec() below keeps the process running, so a
    // waiting parent would not see the line without the flush.
    std::fflush(stdout);
    if (parser.isSet(port_file_opt)) {
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a script
        // polling for the file never reads a half-written number.
        QSaveFile f(parser.value(port_file_opt));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(server.port()));
            f.commit();
        }
    }
    return app.exec();
}
