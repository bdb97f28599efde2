/*
 * Takes one blocked attempt through a real store, notification engine and D-Bus client to a fake
 * desktop server on a private bus, and takes the button press back the same way. Messages cross
 * the bus in real time, so the test pumps the main queue until a condition holds instead of
 * advancing a virtual clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "main/core/QuorvelStore.h"
#include "main/engines/NotificationEngine.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/FreedesktopNotifications.h"
#include "tests/main/engines/EngineFakes.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PumpedQueue.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {
namespace {

// A blocked application's banner goes to the desktop's notification server over D-Bus, the user
// presses "Allow App" there, and the store allows the application.
TEST(NotificationEndToEndTest, AllowAppOnTheBannerAllowsTheApplicationInTheStore) {
    TempFolder folder;
    PrivateBus bus{folder.path()};
    // A machine without the daemon cannot run this test, which is no failure of the code.
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    // The server announces body-markup, so text in the body is read as markup and must arrive
    // escaped.
    FakeNotificationServer desktop{bus.address(), {"actions", "body", "body-markup"}};
    ASSERT_TRUE(desktop.ready());

    PumpedQueue main;
    dispatch::SerialQueue saveQueue{"test-save"};
    const LocalCalendar calendar{0};
    NotificationCenter center;
    QuorvelStore store(StoreEnvironment{
        .main = main,
        .saveQueue = saveQueue,
        .calendar = calendar,
        .notificationCenter = center,
        .fileSystem = files::RealFileSystem::shared(),
        .fileWriter = files::RealFileWriter::shared(),
        .stateFolder = folder / "Quorvel",
        .resourceFolder = std::nullopt,
        .seedPaths = {},
    });
    EnforcingFirewall filter;
    store.setFirewall(&filter);
    store.isFilteringEnabled = true;
    store.settings.blockedNotificationMode = BlockedNotificationMode::showNotification;

    notify::FreedesktopNotifications client{main, {.busAddress = bus.address()}};
    RecordingSoundPlayer sound;
    FakeSpeaker speaker;
    engines::NotificationEngine engine{{main, store, center, client, sound, speaker}};
    store.setNotifications(&engine);

    // The angle brackets show the difference between the two texts: the summary is plain and keeps
    // them, while the body carries them as entities.
    const std::string app = "/usr/bin/wget<b>";
    store.recordTraffic(app, "wget<b>", 0, 0, 1, false, true);
    ASSERT_TRUE(main.pumpUntil([&] { return !desktop.shown().empty(); }));
    const auto banner = desktop.shown().front();
    EXPECT_EQ(banner.summary, "Blocked: wget<b>");
    EXPECT_EQ(banner.body, "wget&lt;b&gt; tried to access the internet while blocked.");
    // Makes sure the permission seen later comes from the button.
    ASSERT_FALSE(store.isAppAllowed(app, &store.activeProfile()));

    desktop.invokeAction(banner.id, "ALLOW_APP");
    EXPECT_TRUE(main.pumpUntil([&] { return store.isAppAllowed(app, &store.activeProfile()); }));
    // Saves run on a real queue. Waiting lets them finish while the temporary folder exists.
    store.waitForSaves(5);
}

}  // namespace
}  // namespace quorvel::test
