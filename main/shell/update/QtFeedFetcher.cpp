#include "main/shell/update/QtFeedFetcher.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>

namespace quorvel::shell {

namespace {

/// What one reply has gathered so far.
struct Transfer {
    QByteArray body;
    bool oversized = false;

    /// Moves what has arrived into the body, unless that would pass `limit`.
    bool take(QNetworkReply& reply, qint64 limit) {
        if (body.size() + reply.bytesAvailable() > limit) return false;
        body += reply.readAll();
        return true;
    }
};

}  // namespace

QtFeedFetcher::QtFeedFetcher(Options options) : options_(std::move(options)) {
    manager_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QtFeedFetcher::~QtFeedFetcher() = default;

void QtFeedFetcher::fetch(const std::string& address, Done done) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) {
        // Answered from the event loop, like every other outcome.
        QMetaObject::invokeMethod(
            &context_, [done = std::move(done)] { done(FeedResponse::failed("the address is not an https address")); },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(options_.transferTimeoutMs);
    if (options_.caCertificates) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(*options_.caCertificates);
        request.setSslConfiguration(tls);
    }

    QNetworkReply* reply = manager_.get(request);
    auto transfer = std::make_shared<Transfer>();
    const qint64 limit = options_.maxBodyBytes;
    // Qt reads no further ahead than one byte past the limit, so a huge body is never held.
    reply->setReadBufferSize(limit + 1);
    const auto stop = [reply, transfer] {
        transfer->oversized = true;
        transfer->body.clear();
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context_, [reply, transfer, limit, stop] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!transfer->oversized && length.isValid() && length.toLongLong() > limit) stop();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &context_, [reply, transfer, limit, stop] {
        if (!transfer->oversized && !transfer->take(*reply, limit)) stop();
    });
    QObject::connect(reply, &QNetworkReply::finished, &context_, [reply, transfer, limit, done = std::move(done)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!transfer->oversized && !transfer->take(*reply, limit)) {
            transfer->oversized = true;
            transfer->body.clear();
        }
        if (transfer->oversized) {
            FeedResponse response = FeedResponse::http(status.isValid() ? status.toInt() : 200, {});
            response.oversized = true;
            done(std::move(response));
            return;
        }
        // An HTTP error status sets error() too, but it is an answer from the server.
        if (status.isValid()) {
            done(FeedResponse::http(status.toInt(), transfer->body.toStdString()));
            return;
        }
        // Qt reports its own transfer time-out as a cancelled operation; nothing else here cancels.
        const QString description = reply->error() == QNetworkReply::OperationCanceledError
                                        ? QStringLiteral("The request timed out.")
                                        : reply->errorString();
        done(FeedResponse::failed(description.toStdString()));
    });
}

}  // namespace quorvel::shell

