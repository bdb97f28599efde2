#include "main/shell/app/ApplicationDelegate.h"

namespace quorvel::shell {

void ApplicationDelegate::applicationDidFinishLaunching() {
    services_.makeStore();
    services_.makeNotificationEngine();
    services_.makeFirewallEngine();
    services_.makeStatusItem();
    services_.startNetworkMonitor();
    services_.startScheduler();
    services_.startTrafficEngine();
    services_.syncHotkeyWithSettings();
    services_.checkForUpdatesIfDue();
    services_.offerMoveIfNeeded();
}

bool ApplicationDelegate::applicationShouldHandleReopen() {
    services_.togglePopover();
    return true;
}

void ApplicationDelegate::applicationWillTerminate() {
    // A signal and the event loop's own end may both ask; the sequence runs once.
    if (terminated_) return;
    terminated_ = true;
    services_.commitPendingEdits();
    services_.unregisterHotkey();
    services_.stopTrafficEngine();
    services_.stopScheduler();
    services_.stopNetworkMonitor();
    services_.clearAllRulesOnQuit();
    services_.cleanOnQuit();
    // The process ends right after this; the last save must not be lost with it.
    services_.waitForFinalSave();
}

}  // namespace quorvel::shell
