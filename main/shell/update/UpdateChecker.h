#pragma once

#include <functional>
#include <memory>
#include <string>

#include "main/engines/AlertPresenter.h"
#include "main/shell/update/FeedFetcher.h"
#include "main/shell/update/Links.h"
#include "main/shell/update/UpdateDefaults.h"
#include "platform/dispatch/Queue.h"

namespace quorvel::shell {

/// Asks the maker's update host whether a newer release exists and tells the user with an alert
/// that can open the download or the release notes, or skip that release. It only opens pages:
/// nothing is downloaded or installed. Main queue only.
class UpdateChecker {
public:
    struct Dependencies {
        dispatch::Queue& main;
        FeedFetcher& fetcher;
        UpdateDefaults& defaults;
        engines::AlertPresenter& alerts;
        UrlOpener& links;
        /// Host name, optionally with a port; the feed is "https://" + host + "/version.json".
        std::string updateHost;
        RunningVersion running;
        /// Shows (true) or takes away (false) that a check the user asked for is running: the
        /// answer can take as long as the time-out when the network does not answer.
        std::function<void(bool checking)> showChecking = {};
    };

    /// How long after launch the launch check runs.
    static constexpr dispatch::Seconds kLaunchDelay = 4.0;

    explicit UpdateChecker(Dependencies dependencies);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    /// At launch: schedules a silent check for a little later when the last successful one is a day old.
    void checkInBackgroundIfDue();
    /// Starts a check unless one is outstanding. A user's check reports every outcome; a launch
    /// check speaks only of an update the user has not skipped. The user asking while a launch
    /// check is outstanding makes it theirs.
    void checkForUpdates(bool userInitiated);
    /// The user no longer waits for the answer (they closed the "checking" window): the check
    /// goes on as a launch check would.
    void stopWaiting();

    bool isChecking() const { return isChecking_; }
    std::string feedURL() const { return "https://" + deps_.updateHost + "/version.json"; }

private:
    void handle(const FeedResponse& response);

    Dependencies deps_;
    bool isChecking_ = false;
    bool userWaits_ = false;
    // Work scheduled on the queue or waiting for the network holds this weakly.
    std::shared_ptr<UpdateChecker*> self_;
};

}  // namespace quorvel::shell
