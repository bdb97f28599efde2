#pragma once

#include <QUrl>
#include <optional>
#include <string_view>

namespace quorvel::shell {

/// Opens a web page or mail address in the desktop's own program for it. Main queue only.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

/// Hands the address to the desktop (xdg-open and the like).
class DesktopUrlOpener final : public UrlOpener {
public:
    void open(const QUrl& url) override;
};

/// Which addresses the program hands to the desktop. Anything else (a local file, a desktop
/// entry, a custom handler) could start a program, so addresses that come from outside are held
/// to web pages and, in the manual, mail.
enum class LinkRule { webOnly, webOrMail };

/// Whether `url` is an absolute https address with a host (or, under `webOrMail`, a mailto one).
bool mayOpenLink(const QUrl& url, LinkRule rule);

/// `text` as an address that `webOnly` admits; nothing when it is not one.
std::optional<QUrl> webLink(std::string_view text);

}  // namespace quorvel::shell
