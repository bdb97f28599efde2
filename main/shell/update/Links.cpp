/*
 * Opens addresses through the desktop and decides which ones may be opened. open starts a helper
 * program and watches its process descriptor from the event loop, so it returns at once and a
 * failure is told later. mayOpenLink and webLink are separate checks: open does not call them, so
 * callers holding an outside address must do so first.
 */
#include "main/shell/update/Links.h"

#include <unistd.h>

#include <QDesktopServices>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include "platform/process/DetachedProcess.h"

namespace quorvel::shell {

DesktopUrlOpener::DesktopUrlOpener(engines::AlertPresenter* alerts, std::string program)
    : alerts_(alerts), program_(std::move(program)), watches_(std::make_unique<QObject>()) {}

DesktopUrlOpener::~DesktopUrlOpener() = default;

void DesktopUrlOpener::open(const QUrl& url) {
    const std::string program =
        program_.empty() ? QStandardPaths::findExecutable("xdg-open").toStdString() : program_;
    const auto started = program.empty()
                             ? std::nullopt
                             : process::startWatchable(program, {url.toString(QUrl::FullyEncoded).toStdString()});
    // With no helper found or started, Qt tries instead, and its refusal is told at once.
    if (!started) {
        if (!QDesktopServices::openUrl(url)) tellNotOpened(url);
        return;
    }
    if (started->pidfd < 0) return;  // runs unwatched
    QElapsedTimer since;
    since.start();
    // A process descriptor becomes readable when its process ends, so no thread has to wait.
    auto* watch = new QSocketNotifier(started->pidfd, QSocketNotifier::Read, watches_.get());
    QObject::connect(watch, &QSocketNotifier::activated, watch, [this, watch, process = *started, since, url] {
        const auto status = process::collectExit(process);
        // No status yet: the watch stays enabled and the descriptor open for the next activation.
        if (!status) return;
        // Disabled before the close, so the notifier never watches a closed number that another
        // file could reuse.
        watch->setEnabled(false);
        ::close(process.pidfd);
        // Deleting it directly would destroy the sender and this lambda in the middle of the call.
        watch->deleteLater();
        // Outside the notifier's own call: the alert runs an event loop of its own.
        if (*status != 0 && since.elapsed() < kFailureWindowMs) {
            // Having watches_ as context drops the pending alert when the opener is destroyed. A
            // failure after 200 ms gets here; one after 11 seconds does not.
            QTimer::singleShot(0, watches_.get(), [this, url] { tellNotOpened(url); });
        }
    });
}

void DesktopUrlOpener::tellNotOpened(const QUrl& url) {
    if (alerts_) alerts_->runModal(notOpenedAlert(url));
}

engines::Alert notOpenedAlert(const QUrl& url) {
    if (url.isLocalFile()) {
        return {.style = engines::Alert::Style::warning,
                .messageText = "No File Manager Opened the Folder",
                .informativeText = "Nothing on this desktop could show " + url.toLocalFile().toStdString() +
                                   ". Open it in a file manager yourself.",
                .buttons = {"OK"}};
    }
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    return {.style = engines::Alert::Style::warning,
            .messageText = "No Program Opened the Link",
            .informativeText = "Nothing on this desktop could open " + address +
                               (url.scheme() == "mailto" ? ". Write to the address from your mail program."
                                                         : ". Open it in a web browser yourself."),
            .buttons = {"OK"}};
}

bool mayOpenLink(const QUrl& url, LinkRule rule) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
    // The host test refuses an address such as "https:page", which has the scheme but names no
    // server.
    if (scheme == "https") return !url.host().isEmpty();
    if (scheme == "mailto") return rule == LinkRule::webOrMail && !url.path().isEmpty();
    return false;
}

std::optional<QUrl> webLink(std::string_view text) {
    // Strict mode makes malformed text invalid instead of repairing it, so mayOpenLink then
    // refuses it.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!mayOpenLink(url, LinkRule::webOnly)) return std::nullopt;
    return url;
}

}  // namespace quorvel::shell
