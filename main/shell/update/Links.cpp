#include "main/shell/update/Links.h"

#include <QDesktopServices>

namespace quorvel::shell {

void DesktopUrlOpener::open(const QUrl& url) { QDesktopServices::openUrl(url); }

bool mayOpenLink(const QUrl& url, LinkRule rule) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
    if (scheme == "https") return !url.host().isEmpty();
    if (scheme == "mailto") return rule == LinkRule::webOrMail && !url.path().isEmpty();
    return false;
}

std::optional<QUrl> webLink(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!mayOpenLink(url, LinkRule::webOnly)) return std::nullopt;
    return url;
}

}  // namespace quorvel::shell
