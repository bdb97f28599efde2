#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/shell/app/ApplicationDelegate.h"

namespace quorvel::shell {
namespace {

struct RecordingServices final : ApplicationServices {
    // The labels are the recorder's own wording and do not always echo the method:
    // startTrafficEngine is noted as "start sampler", clearAllRulesOnQuit as "all-off policy".
    std::vector<std::string> calls;
    void makeStore() override { calls.push_back("store"); }
    void makeNotificationEngine() override { calls.push_back("notifications"); }
    void makeFirewallEngine() override { calls.push_back("firewall"); }
    void makeStatusItem() override { calls.push_back("status item"); }
    void startNetworkMonitor() override { calls.push_back("start network monitor"); }
    void startScheduler() override { calls.push_back("start scheduler"); }
    void startTrafficEngine() override { calls.push_back("start sampler"); }
    void syncHotkeyWithSettings() override { calls.push_back("sync hotkey"); }
    void checkForUpdatesIfDue() override { calls.push_back("update check"); }
    void offerMoveIfNeeded() override { calls.push_back("move offer"); }
    void togglePopover() override { calls.push_back("toggle popover"); }
    void commitPendingEdits() override { calls.push_back("commit edits"); }
    void unregisterHotkey() override { calls.push_back("unregister hotkey"); }
    void stopTrafficEngine() override { calls.push_back("stop sampler"); }
    void stopScheduler() override { calls.push_back("stop scheduler"); }
    void stopNetworkMonitor() override { calls.push_back("stop network monitor"); }
    void clearAllRulesOnQuit() override { calls.push_back("all-off policy"); }
    void cleanOnQuit() override { calls.push_back("clean and save"); }
    void waitForFinalSave() override { calls.push_back("wait for save"); }
};

TEST(ApplicationDelegateTest, StartsInOrder) {
    RecordingServices services;
    ApplicationDelegate delegate(services);
    // The list also covers the constructor: a service it called would show up ahead of "store".
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"store", "notifications", "firewall", "status item", "start network monitor",
                                        "start scheduler", "start sampler", "sync hotkey", "update check",
                                        "move offer"}));
}

TEST(ApplicationDelegateTest, QuitsInOrderOnceAndWaitsForTheSave) {
    RecordingServices services;
    ApplicationDelegate delegate(services);
    delegate.applicationWillTerminate();
    // The second call must add nothing, leaving eight entries and not sixteen. Sampler, scheduler
    // and network monitor stop in the reverse of their starting order; edits are committed before
    // the save, and the wait for it comes last.
    delegate.applicationWillTerminate();
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"commit edits", "unregister hotkey", "stop sampler", "stop scheduler", "stop network monitor",
                                        "all-off policy", "clean and save", "wait for save"}));
}

TEST(ApplicationDelegateTest, ReopenTogglesThePopover) {
    RecordingServices services;
    ApplicationDelegate delegate(services);
    // Reopening toggles each time, so a second request is passed on just like the first, and both
    // are answered with true.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_EQ(services.calls, (std::vector<std::string>{"toggle popover", "toggle popover"}));
}

}  // namespace
}  // namespace quorvel::shell
