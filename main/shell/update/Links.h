#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/engines/AlertPresenter.h"

namespace quorvel::shell {

/// Opens a web page or mail address in the desktop's own program for it. Main queue only.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

/// Hands the address to the desktop through xdg-open, and tells the user when nothing opened it
/// (no browser, no file manager): xdg-open ending in failure within a few seconds shows
/// `notOpenedAlert`. xdg-open may also run as long as the browser it started; it is never waited
/// for and goes on running when Quorvel ends.
class DesktopUrlOpener final : public UrlOpener {
public:
    /// `alerts` may be null (nothing is told); `program` stands in for xdg-open from the PATH.
    explicit DesktopUrlOpener(engines::AlertPresenter* alerts = nullptr, std::string program = {});
    ~DesktopUrlOpener() override;
    void open(const QUrl& url) override;

    /// How long after its start a failing xdg-open still counts as "nothing opened it".
    static constexpr qint64 kFailureWindowMs = 10'000;

private:
    void tellNotOpened(const QUrl& url);

    engines::AlertPresenter* alerts_;
    std::string program_;
    /// Parent of the watches of programs started and not yet ended.
    std::unique_ptr<QObject> watches_;
};

/// The alert for an address (a web page, a mail address, a folder) that no program opened.
engines::Alert notOpenedAlert(const QUrl& url);

/// Which addresses the program hands to the desktop. Anything else (a local file, a desktop
/// entry, a custom handler) could start a program, so addresses that come from outside are held
/// to web pages and, in the manual, mail.
enum class LinkRule { webOnly, webOrMail };

/// Whether `url` is an absolute https address with a host (or, under `webOrMail`, a mailto one).
bool mayOpenLink(const QUrl& url, LinkRule rule);

/// `text` as an address that `webOnly` admits; nothing when it is not one.
std::optional<QUrl> webLink(std::string_view text);

}  // namespace quorvel::shell
