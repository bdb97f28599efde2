#include "main/shell/update/UpdateChecker.h"

namespace quorvel::shell {

UpdateChecker::UpdateChecker(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<UpdateChecker*>(this)) {}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::checkInBackgroundIfDue() {
    if (!isUpdateCheckDue(deps_.defaults.lastCheckDate(), deps_.main.clock().now())) return;
    deps_.main.asyncAfter(kLaunchDelay, [weak = std::weak_ptr(self_)] {
        if (const auto self = weak.lock()) (*self)->checkForUpdates(false);
    });
}

void UpdateChecker::checkForUpdates(bool userInitiated) {
    if (userInitiated) {
        userWaits_ = true;
        if (deps_.showChecking) deps_.showChecking(true);
    }
    if (isChecking_) return;
    isChecking_ = true;
    deps_.fetcher.fetch(feedURL(), [weak = std::weak_ptr(self_)](FeedResponse response) {
        const auto self = weak.lock();
        if (!self) return;
        // Handled as a fresh turn of the queue: the alerts run modally, never inside the network's callback.
        (*self)->deps_.main.async([weak, response = std::move(response)] {
            if (const auto self = weak.lock()) (*self)->handle(response);
        });
    });
}

void UpdateChecker::stopWaiting() {
    if (!userWaits_) return;
    userWaits_ = false;
    if (deps_.showChecking) deps_.showChecking(false);
}

void UpdateChecker::handle(const FeedResponse& response) {
    isChecking_ = false;
    const bool userInitiated = userWaits_;
    stopWaiting();
    const UpdateVerdict verdict = judgeFeedResponse(response, UpdateCheckContext{
                                                                  .updateHost = deps_.updateHost,
                                                                  .userInitiated = userInitiated,
                                                                  .running = deps_.running,
                                                                  .skippedVersion = deps_.defaults.skippedVersion(),
                                                              });
    if (verdict.recordCheckDate) deps_.defaults.setLastCheckDate(deps_.main.clock().now());
    if (!verdict.alert) return;
    const auto weak = std::weak_ptr(self_);
    const std::size_t answer = deps_.alerts.runModal(*verdict.alert);
    // The alert ran a nested event loop: the program may have begun to shut down meanwhile.
    if (weak.expired() || !verdict.offeredRelease) return;
    const AppReleaseInfo& release = *verdict.offeredRelease;
    // Any other end of the alert (Escape, its window closed, the program quitting) is "Later".
    if (answer == engines::kAlertDismissed) return;
    switch (static_cast<UpdateAlertButton>(answer)) {
        case UpdateAlertButton::download:
            // The feed is outside input: only a web page may be opened from it.
            if (const auto url = webLink(release.downloadURL)) deps_.links.open(*url);
            break;
        case UpdateAlertButton::releaseNotes:
            if (const auto url = webLink(release.releaseNotesURL)) deps_.links.open(*url);
            break;
        case UpdateAlertButton::laterOrSkip:
            if (!userInitiated) deps_.defaults.setSkippedVersion(release.skipTag());
            break;
    }
}

}  // namespace quorvel::shell
