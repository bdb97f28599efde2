#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <functional>

namespace quorvel::test {

/// A certificate and key made for this test run by openssl: self-signed, for 127.0.0.1.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    /// Null when openssl is missing or failed.
    static TestCertificate make(const QString& folder);
};

/// A small HTTPS server on 127.0.0.1 for one GET per connection, answering from `route`.
class TlsTestServer final : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        /// Without a length the body ends where the connection does.
        bool sendLength = true;
        /// Accept the request and never answer.
        bool silent = false;
    };

    explicit TlsTestServer(const TestCertificate& certificate);
    /// A host and port for an address: "127.0.0.1:PORT".
    QString hostAndPort() const;

    std::function<Answer(const QByteArray& path)> route = [](const QByteArray&) { return Answer{}; };
    int connectionCount = 0;
    int requestCount = 0;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TestCertificate certificate_;
};

}  // namespace quorvel::test
