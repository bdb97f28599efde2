/*
 * Drives the status bar controller through its store, its notification center and its tray icon,
 * then reads back the icon's colour, the tooltip and whether the popover is shown. Time is
 * virtual: store changes are checked after drain(), and flashes are stepped through with
 * advance().
 */
#include <gtest/gtest.h>

#include "main/shell/status/StatusBarController.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

// Returns the store so that the setting is already off when the controller's initialiser receives
// it.
QuorvelStore& withoutSpeeds(QuorvelStore& store) {
    store.settings.showSpeedInMenuBar = false;
    return store;
}

/// The status icon over a store, both on one queue in virtual time.
class StatusBarControllerTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the controller, which comes
    // last, never outlives what it refers to.
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
    NotificationCenter& center = state.center;
    StatusBarController controller{withoutSpeeds(store), center, main};

    ColorRole iconRole() const { return controller.presentation().icon.tint.role; }
};

TEST_F(StatusBarControllerTest, FollowsTheStoresAnnouncements) {
    EXPECT_EQ(controller.presentation().icon.tint, (TintedColor{ColorRole::secondaryLabel, 0.42}));
    store.setFilteringEnabled(true, false, false);
    time.drain();
    EXPECT_EQ(iconRole(), ColorRole::label);
    EXPECT_EQ(controller.trayIcon().toolTip(), "Quorvel");

    store.activatePreset(QuickPresetMode::blockAll);
    time.drain();
    EXPECT_EQ(iconRole(), ColorRole::red);
    EXPECT_EQ(controller.trayIcon().toolTip(), "Quorvel\nBLOCK ALL");
}

TEST_F(StatusBarControllerTest, ABlockedAttemptFlashesTheIconOnly) {
    store.setFilteringEnabled(true, false, false);
    time.drain();
    center.post(NotificationName::quorvelFlashBlocked, std::string("curl"));
    // Red shows at once, without a drain. After 0.23 seconds the first red step is over, and 1.2
    // more carry the time to 1.43, where the icon is plain again.
    EXPECT_EQ(iconRole(), ColorRole::red);
    time.advance(0.23);
    EXPECT_EQ(iconRole(), ColorRole::label);
    time.advance(1.2);
    EXPECT_EQ(iconRole(), ColorRole::label);
    EXPECT_EQ(controller.trayIcon().toolTip(), "Quorvel");
}

TEST_F(StatusBarControllerTest, TheIconTogglesThePopover) {
    controller.togglePopover();
    EXPECT_TRUE(controller.isPopoverShown());
    controller.togglePopover();
    EXPECT_FALSE(controller.isPopoverShown());
    // The signal is emitted by hand in place of a click, and its Context reason opens the popover
    // too.
    emit controller.trayIcon().activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(controller.isPopoverShown());
    controller.closePopover();
    EXPECT_FALSE(controller.isPopoverShown());
}

}  // namespace
}  // namespace quorvel::shell
