#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/engines/FirewallEnforcementStatus.h"
#include "main/preferences/PreferencesTab.h"

namespace quorvel::engines {
class AlertPresenter;
}

namespace quorvel::shell {

/// The windows the popover opens. The popover closes itself first; an entry left empty keeps its
/// menu item in place, disabled.
struct PopoverActions {
    std::function<void()> openAbout = {};
    std::function<void()> checkForUpdates = {};
    std::function<void()> openAnalytics = {};
    std::function<void()> openHelp = {};
    std::function<void()> quit = {};
    std::function<void(preferences::PreferencesTab)> openPreferences = {};
    /// Opens a folder in the desktop's file manager, telling the user when nothing could; without
    /// it the list asks the desktop itself.
    std::function<void(const std::string& folder)> openFolder = {};
};

/// What the popover asks of the engines, as calls so tests can stand in for them.
struct PopoverEngines {
    using AuthorizationDone = std::function<void(bool success, std::optional<std::string> message)>;

    /// The filter service's state; without it the popover takes the service to be monitoring only.
    std::function<engines::FirewallEnforcementStatus()> firewallStatus = {};
    /// Whether this program may activate the filter service at all; without it, it may.
    std::function<bool()> canActivateFilter = {};
    /// Activates the filter service; the completion runs once, on the main queue.
    std::function<void(AuthorizationDone)> requestAuthorization = {};
    /// Suspends the scheduler, or resumes it.
    std::function<void()> toggleSchedulerSuspend = {};
    /// Shows a failed authorisation; none shows nothing.
    engines::AlertPresenter* alerts = nullptr;
};

}  // namespace quorvel::shell
