/*
 * Turns a feed response and the context of a check into a verdict, without itself touching the
 * network, the settings or the screen. The response is sorted into transport error, unusable
 * answer or decoded release, and only a decoded release lets the check date be recorded. A release
 * is then compared with the running version, and the skip tag and who asked decide whether an
 * alert is built. The caller carries the verdict out: it stores the date, runs the alert and acts
 * on the button.
 */
#include "main/shell/update/UpdateDecision.h"

#include "main/shell/update/BuildInfo.h"
#include "main/shell/update/VersionCompare.h"

namespace quorvel::shell {

namespace {

const std::string kDisplayName(kAppDisplayName);

engines::Alert informational(std::string message, std::string informative) {
    return engines::Alert{
        .style = engines::Alert::Style::informational,
        .messageText = std::move(message),
        .informativeText = std::move(informative),
        .buttons = {"OK"},
    };
}

engines::Alert unreachableAlert(const UpdateCheckContext& context, std::string description) {
    // The description is a sentence of its own ("The request timed out."); inside the
    // parentheses its full stop would make two.
    while (!description.empty() && (description.back() == '.' || description.back() == ' ')) description.pop_back();
    return informational("Unable to Check for Updates", "Could not reach " + context.updateHost + " (" + description +
                                                            "). Please try again when online.");
}

engines::Alert unexpectedResponseAlert(const UpdateCheckContext& context) {
    return informational("Unable to Check for Updates", "Received an unexpected response from " + context.updateHost +
                                                            ". You can always check https://" + context.updateHost +
                                                            "/changelog/ directly.");
}

}  // namespace

std::int64_t RunningVersion::buildNumber() const { return parseDecimalOrZero(build); }

bool isUpdateCheckDue(std::optional<Date> lastCheck, Date now) {
    // The bound is inclusive: exactly 86400 seconds after the last check is due. A date one hour
    // ahead gives -3600 and is not.
    return !lastCheck || now.secondsSince(*lastCheck) >= kUpdateCheckInterval;
}

bool isNewerRelease(const AppReleaseInfo& release, const RunningVersion& running) {
    const int order = compareSemVer(release.version, running.version);
    // The build only breaks a tie. Against a running 2.3.0 (240), 2.3.0 (241) is newer, but 2.2.9
    // (999) is not.
    return order == 1 || (order == 0 && running.buildNumber() < release.build);
}

UpdateVerdict judgeFeedResponse(const FeedResponse& response, const UpdateCheckContext& context) {
    UpdateVerdict verdict;
    if (response.transportError) {
        // A launch check fails silently here, and since no date is recorded the next launch may
        // try again.
        if (context.userInitiated) verdict.alert = unreachableAlert(context, *response.transportError);
        return verdict;
    }
    std::optional<UpdateFeed> feed;
    // An oversized response can still carry status 200, so the status alone would not rule it out.
    if (response.status >= 200 && response.status <= 299 && !response.oversized && !response.body.empty()) {
        feed = UpdateFeed::decode(response.body);
    }
    if (!feed || !feed->quorvel) {
        if (context.userInitiated) verdict.alert = unexpectedResponseAlert(context);
        return verdict;
    }
    // Set before the versions are compared, so a skipped or already installed release also counts
    // as a successful check.
    verdict.recordCheckDate = true;
    const AppReleaseInfo& release = *feed->quorvel;
    if (isNewerRelease(release, context.running)) {
        // An empty skippedVersion is unequal to every tag, so the alert shows. The tag includes
        // the build: skipping 2.3.0 (240) does not silence 2.3.0 (241).
        if (context.userInitiated || context.skippedVersion != release.skipTag()) {
            verdict.alert = updateAvailableAlert(release, context.running, context.userInitiated);
            // Copied, because `release` refers into the local `feed`, which ends with this call.
            verdict.offeredRelease = release;
        }
    } else if (context.userInitiated) {
        verdict.alert = informational("You're Up to Date!", kDisplayName + " " + context.running.version + " (" +
                                                                std::to_string(context.running.buildNumber()) +
                                                                ") is currently the newest version available.");
    }
    return verdict;
}

engines::Alert updateAvailableAlert(const AppReleaseInfo& release, const RunningVersion& running, bool userInitiated) {
    // The button order must match UpdateAlertButton, since the caller casts the pressed index to
    // it.
    return engines::Alert{
        .style = engines::Alert::Style::informational,
        .messageText = kDisplayName + " " + release.version + " Is Available",
        .informativeText = "You are currently running version " + running.version + ".\n\nWhat's new:\n" +
                           release.summary + "\n\nDownload the new Debian package (quorvel_" + release.version +
                           "-" + std::to_string(release.build) + ") and install it with apt to upgrade.",
        .buttons = {"Download Update", "Release Notes", userInitiated ? "Later" : "Skip This Version"},
    };
}

}  // namespace quorvel::shell
