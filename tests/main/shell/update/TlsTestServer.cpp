/*
 * Makes a throwaway certificate with the openssl program and serves HTTPS with it on the loopback
 * address. Each connection gets its own TLS socket, which collects bytes until the blank line that
 * ends the request header, asks `route` for the answer, writes it and closes. All of this runs on
 * the Qt event loop, so the thread that owns the server must process events, and `route` must be
 * set before the request arrives.
 */
#include "TlsTestServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace quorvel::test {

TestCertificate TestCertificate::make(const QString& folder) {
    const QString certPath = folder + "/cert.pem";
    const QString keyPath = folder + "/key.pem";
    QProcess openssl;
    // The address goes into subjectAltName because clients match the host they called against it.
    // With -nodes the key is stored unencrypted and can be read back without a passphrase.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", keyPath, "-out", certPath, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(20000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        return TestCertificate{QSslCertificate(), QSslKey()};
    }
    QFile cert(certPath);
    QFile key(keyPath);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return TestCertificate{QSslCertificate(), QSslKey()};
    return {QSslCertificate(cert.readAll(), QSsl::Pem), QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem)};
}

TlsTestServer::TlsTestServer(const TestCertificate& certificate) : certificate_(certificate) {
    // Port 0 lets the system pick a free port, so parallel runs do not collide; hostAndPort()
    // reports the choice.
    listen(QHostAddress::LocalHost, 0);
}

QString TlsTestServer::hostAndPort() const { return QString("127.0.0.1:%1").arg(serverPort()); }

void TlsTestServer::incomingConnection(qintptr descriptor) {
    // Counted before the handshake, so a client that rejects the certificate raises this count but
    // not requestCount.
    ++connectionCount;
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate_.certificate);
    socket->setPrivateKey(certificate_.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // A header may arrive in several pieces, so the buffer is shared with the handler and lives as
    // long as the connection.
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
        request->append(socket->readAll());
        if (!request->contains("\r\n\r\n")) return;
        // For "GET /version.json HTTP/1.1" the second word is "/version.json"; a malformed line
        // gives an empty path.
        const QByteArray path = request->split(' ').value(1);
        request->clear();
        ++requestCount;
        const Answer answer = route(path);
        if (answer.silent) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\nConnection: close\r\n";
        if (answer.sendLength) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        socket->write(head + "Content-Type: application/json\r\n\r\n" + answer.body);
        // Pending bytes are still sent before the connection closes, and that close marks the end
        // of a body without a length.
        socket->disconnectFromHost();
    });
    socket->startServerEncryption();
}

}  // namespace quorvel::test
