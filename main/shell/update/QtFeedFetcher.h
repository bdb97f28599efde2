#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <optional>

#include "main/shell/update/FeedFetcher.h"

namespace quorvel::shell {

/// Fetches over HTTPS with Qt Network: the certificate must verify (a failure is an error, never
/// a reason to retry without), nothing comes from or goes to a cache, redirects may not leave
/// https, and the body is held to a size limit. Addresses that are not https are refused without
/// a request. Lives on the GUI thread.
class QtFeedFetcher final : public FeedFetcher {
public:
    struct Options {
        /// The transfer is given up after this long without progress.
        int transferTimeoutMs = 12000;
        /// A feed is a few hundred bytes; a larger body is not one and is not read to its end.
        qint64 maxBodyBytes = 64 * 1024;
        /// The authorities to trust in place of the system's (tests).
        std::optional<QList<QSslCertificate>> caCertificates;
    };

    explicit QtFeedFetcher(Options options);
    ~QtFeedFetcher() override;

    void fetch(const std::string& address, Done done) override;

private:
    const Options options_;
    QNetworkAccessManager manager_;
    // Destroyed first: its connections go before the manager deletes the replies still running.
    QObject context_;
};

}  // namespace quorvel::shell
