#pragma once

namespace quorvel::shell {

/// The long-lived services of the application, each created or started by one call, so that the
/// delegate fixes their order and tests can record it.
class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;

    // Start-up.
    /// Creates the store, which loads the state file.
    virtual void makeStore() = 0;
    virtual void makeNotificationEngine() = 0;
    /// Creates the firewall controller, which checks the filter service and, when it is active,
    /// connects and pushes the policy.
    virtual void makeFirewallEngine() = 0;
    /// Creates the status icon and its popover, and draws the icon.
    virtual void makeStatusItem() = 0;
    virtual void startNetworkMonitor() = 0;
    virtual void startScheduler() = 0;
    virtual void startTrafficEngine() = 0;
    virtual void syncHotkeyWithSettings() = 0;
    /// Schedules the update check for later when one is due.
    virtual void checkForUpdatesIfDue() = 0;
    /// Schedules the offer to move the program to the installed bundle folder when it applies.
    virtual void offerMoveIfNeeded() = 0;

    // Reopen.
    virtual void togglePopover() = 0;

    // Quit.
    /// Writes edits the windows hold unwritten, while the engines still run.
    virtual void commitPendingEdits() = 0;
    virtual void unregisterHotkey() = 0;
    virtual void stopTrafficEngine() = 0;
    virtual void stopScheduler() = 0;
    virtual void stopNetworkMonitor() = 0;
    /// Sends the all-off policy so every application regains the network once Quorvel is gone.
    virtual void clearAllRulesOnQuit() = 0;
    /// Drops vanished applications and queues the final save.
    virtual void cleanOnQuit() = 0;
    /// Waits until the final save is on disk, however long that takes.
    virtual void waitForFinalSave() = 0;
};

/// The application's life cycle: starts every service in a fixed order once the event loop runs,
/// toggles the popover when the program is launched again, and stops the services in a fixed order
/// at quit. It holds no state of its own. Main queue only.
class ApplicationDelegate {
public:
    explicit ApplicationDelegate(ApplicationServices& services) : services_(services) {}

    void applicationDidFinishLaunching();
    /// A second launch of the program: toggles the popover. Always true.
    bool applicationShouldHandleReopen();
    /// Runs once, however the quit was asked for.
    void applicationWillTerminate();

private:
    ApplicationServices& services_;
    bool terminated_ = false;
};

}  // namespace quorvel::shell
