#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/engines/AlertPresenter.h"
#include "main/shell/update/UpdateFeed.h"
#include "platform/dispatch/Date.h"

namespace quorvel::shell {

/// What a request for the feed came back with.
struct FeedResponse {
    /// No HTTP answer at all: no network, refused, a TLS failure, a time-out, an address that is
    /// not https. An HTTP error status is an answer, not a transport error.
    std::optional<std::string> transportError;
    /// The HTTP status; 0 with a transport error.
    int status = 0;
    std::string body;
    /// The body went past the size limit and the transfer was stopped.
    bool oversized = false;

    static FeedResponse failed(std::string description) { return {std::move(description), 0, {}, false}; }
    static FeedResponse http(int status, std::string body) { return {std::nullopt, status, std::move(body), false}; }
};

/// The version of the running program, as the build recorded it.
struct RunningVersion {
    std::string version;
    std::string build;
    /// The build as a number; 0 when it is empty or not one.
    std::int64_t buildNumber() const;
};

/// Everything the outcome of a check depends on besides the response.
struct UpdateCheckContext {
    std::string updateHost;
    bool userInitiated = false;
    RunningVersion running;
    /// The skip tag the user stored with "Skip This Version", if any.
    std::optional<std::string> skippedVersion;
};

/// What to do with a response: remember the check, show an alert, and for an update alert which
/// release it offers.
struct UpdateVerdict {
    bool recordCheckDate = false;
    std::optional<engines::Alert> alert;
    std::optional<AppReleaseInfo> offeredRelease;
};

/// The buttons of the update alert, in order.
enum class UpdateAlertButton : std::size_t { download = 0, releaseNotes = 1, laterOrSkip = 2 };

/// One day: a launch check runs only when the last successful check is at least this old.
inline constexpr double kUpdateCheckInterval = 86400.0;

/// Whether a launch check is due: no successful check is recorded, or it is at least a day old.
/// A recorded date in the future counts as recent.
bool isUpdateCheckDue(std::optional<Date> lastCheck, Date now);

/// Whether `release` is newer than what runs: a higher version, or the same one with a higher build.
bool isNewerRelease(const AppReleaseInfo& release, const RunningVersion& running);

/// The outcome of a finished request.
UpdateVerdict judgeFeedResponse(const FeedResponse& response, const UpdateCheckContext& context);

/// The alert that offers `release`.
engines::Alert updateAvailableAlert(const AppReleaseInfo& release, const RunningVersion& running, bool userInitiated);

}  // namespace quorvel::shell
