/*
 * Tests what the notification engine does with a blocked attempt, and the notices it posts for
 * switches, schedules, data limits and presets. An attempt passes a cool-down kept per
 * application, then flashes the icon, plays a sound, speaks or posts a banner as the settings say.
 * The fixture records each of these outputs, and a button pressed on a recorded notice runs back
 * into the real store. Time is virtual, so cool-downs of hours or days take no real time.
 */
#include "main/engines/NotificationEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/main/core/StoreFixture.h"
#include "tests/main/engines/EngineFakes.h"

namespace quorvel::test {
namespace {

using engines::NotificationEngine;

class NotificationEngineTest : public StoreFixture {
protected:
    // The order matters: start() makes the store, the engine is built on it, and the store is then
    // told of the engine so that traffic it records can reach it. The observer keeps the name that
    // each flash carries.
    NotificationEngineTest() {
        center.observe(NotificationName::quorvelFlashBlocked, [this](const auto& name) { flashes.push_back(*name); });
        start();
        engine = std::make_unique<NotificationEngine>(
            NotificationEngine::Dependencies{main, *store, center, server, sound, speaker});
        store->setNotifications(engine.get());
    }
    // The timeout index picks a cool-down step. The default of 2 is five minutes, and 7 lets an
    // application signal once per run.
    void configure(bool flash, BlockedNotificationMode mode, std::int64_t timeoutIndex = 2) {
        store->settings.flashMenuBarIcon = flash;
        store->settings.blockedNotificationMode = mode;
        store->settings.notificationTimeoutIndex = timeoutIndex;
    }
    /// A blocked attempt of `appID` now; the flashes it caused.
    std::size_t attempt(const std::string& appID) {
        // The difference is taken because flashes pile up over a test. It counts flashes alone, so
        // with flashing switched off the result is 0 even when a sound or banner went out.
        const auto before = flashes.size();
        engine->handleBlockedAttempt(appID, appID + " App");
        time.drain();
        return flashes.size() - before;
    }

    RecordingNotificationServer server;
    RecordingSoundPlayer sound;
    FakeSpeaker speaker;
    std::unique_ptr<NotificationEngine> engine;
    std::vector<std::string> flashes;
};

TEST_F(NotificationEngineTest, CoolDownPassesOnePerApplicationAndStep) {
    struct Case {
        std::int64_t timeoutIndex;
        std::vector<std::pair<double, bool>> attempts;  // seconds after the first, signalled
    };
    // In the first row the attempt at 300 s passes although one was refused at 299.5 s, so a
    // refused attempt does not prolong the wait. The next wait runs from 300 s, which is why 599 s
    // is refused and 600 s passes.
    const std::vector<Case> cases = {
        {2, {{0, true}, {1, false}, {299.5, false}, {300, true}, {599, false}, {600, true}}},  // 5 minutes
        {0, {{0, true}, {59.9, false}, {60, true}}},                                        // 1 minute
        {6, {{0, true}, {10799, false}, {10800, true}}},                                    // 3 hours
        {7, {{0, true}, {1, false}, {86400 * 30, false}}},                                   // once per run
        {99, {{0, true}, {86400, false}}},                                                   // clamped to "Once"
        {-3, {{0, true}, {60, true}}},                                                       // clamped to 1 minute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutIndex);
        configure(true, BlockedNotificationMode::none, c.timeoutIndex);
        // Each row has its own application, so no cool-down carries over from the row before.
        const std::string app = "/usr/bin/app" + std::to_string(c.timeoutIndex);
        const double origin = time.clock().monotonicNow();
        for (const auto& [at, signalled] : c.attempts) {
            // The times count from the row's start, so each step advances by the difference: from
            // 1 s to 299.5 s it is 298.5 s.
            time.advance(origin + at - time.clock().monotonicNow());
            EXPECT_EQ(attempt(app), signalled ? 1u : 0u) << "at " << at;
        }
    }
}

TEST_F(NotificationEngineTest, ApplicationsCoolDownApart) {
    configure(true, BlockedNotificationMode::none);
    EXPECT_EQ(attempt("/usr/bin/a"), 1u);
    EXPECT_EQ(attempt("/usr/bin/b"), 1u);  // the same second
    EXPECT_EQ(attempt("/usr/bin/a"), 0u);
    EXPECT_EQ(flashes, (std::vector<std::string>{"/usr/bin/a App", "/usr/bin/b App"}));
}

TEST_F(NotificationEngineTest, NothingToSignalRemembersNothing) {
    configure(false, BlockedNotificationMode::none);
    EXPECT_EQ(attempt("/usr/bin/a"), 0u);
    configure(true, BlockedNotificationMode::none);
    time.advance(1);
    // Had the silent attempt started a cool-down, this one a second later would be refused.
    EXPECT_EQ(attempt("/usr/bin/a"), 1u);
}

TEST_F(NotificationEngineTest, CoolDownIgnoresChangesOfTheSystemTime) {
    configure(true, BlockedNotificationMode::none);
    EXPECT_EQ(attempt("/usr/bin/a"), 1u);
    time.setWallTime(time.now().addingSeconds(-86400));  // set back a day
    // The wall clock now shows almost a day before the first attempt, but 300 s have passed on the
    // monotonic clock, and that is what ends the cool-down.
    time.advance(300);
    EXPECT_EQ(attempt("/usr/bin/a"), 1u);
    time.setWallTime(time.now().addingSeconds(86400));  // and forward again
    // The jump forward adds a day to the wall clock and nothing to the monotonic one, so the
    // cool-down begun just above still holds.
    EXPECT_EQ(attempt("/usr/bin/a"), 0u);
}

TEST_F(NotificationEngineTest, ModesPlaySpeakOrPost) {
    // With index 7 an application gets a single chance in this test, so each step below needs a
    // fresh name.
    configure(false, BlockedNotificationMode::playSound, 7);
    store->settings.notificationSoundName = "Ping";
    attempt("/usr/bin/a");
    store->settings.notificationSoundName = "../../etc/passwd";  // not a sound of the menu
    attempt("/usr/bin/b");
    // The unknown name plays nothing: it is neither passed on to the player nor replaced by a
    // default sound.
    EXPECT_EQ(sound.played, (std::vector<std::string>{"message-new-instant"}));

    configure(true, BlockedNotificationMode::sayAppName, 7);
    attempt("/usr/bin/c");
    EXPECT_EQ(attempt("/usr/bin/d"), 1u);  // flashed, but not spoken over "c"
    speaker.speaking = false;
    attempt("/usr/bin/d");  // its cool-down began with the dropped name
    attempt("/usr/bin/e");
    // The name of "d" is missing for good. It was dropped while "c" was being spoken, not queued,
    // and its one chance per run was used up by then.
    EXPECT_EQ(speaker.spoken, (std::vector<std::string>{"/usr/bin/c App", "/usr/bin/e App"}));
    EXPECT_TRUE(server.posted.empty());
}

TEST_F(NotificationEngineTest, BlockedBannerAllowsTheApplicationInTheActiveProfile) {
    configure(false, BlockedNotificationMode::showNotification);
    store->isFilteringEnabled = true;
    // Goes through the store and not straight to the engine, so it also covers the link made by
    // setNotifications.
    store->recordTraffic("/usr/bin/curl", "curl", 0, 0, 1, false, true);
    time.drain();
    ASSERT_EQ(server.posted.size(), 1u);
    EXPECT_EQ(server.posted[0].notice,
              (notify::Notice{"Blocked: curl", "curl tried to access the internet while blocked.",
                              {{"ALLOW_APP", "Allow App"}}}));
    ASSERT_FALSE(store->isAppAllowed("/usr/bin/curl", &store->activeProfile()));
    server.press("default");  // a click on the banner itself
    EXPECT_FALSE(store->isAppAllowed("/usr/bin/curl", &store->activeProfile()));
    server.press("ALLOW_APP");
    EXPECT_TRUE(store->isAppAllowed("/usr/bin/curl", &store->activeProfile()));
}

TEST_F(NotificationEngineTest, NoticesCarryTheirTextsAndOnlySwitchesCanBeInverted) {
    // The calls stand in the order of the expected notices below, which are compared by position.
    // An empty network name leaves out the parentheses in the summary.
    engine->notifyAutoSwitch(true, "Home");
    engine->notifyAutoSwitch(false, "Café");
    engine->notifyAutoSwitch(true, "");
    engine->notifyScheduledActivation("Work");
    engine->notifyDataThreshold("Work", false, "800 MB");
    engine->notifyDataThreshold("Work", true, "1 GB");
    engine->notifyPresetEnded(QuickPresetMode::deepWork);
    // The two kinds of switch notice carry this button. Schedule, data limit and preset notices
    // have no actions.
    const std::vector<std::pair<std::string, std::string>> invert{{"INVERT_FILTER", "Invert"}};
    const std::vector<notify::Notice> expected = {
        {"Enabled (Home)", "Quorvel automatically turned on to save data.", invert},
        {"Disabled (Café)", "Quorvel automatically turned off for this network.", invert},
        {"Enabled", "Quorvel automatically turned on to save data.", invert},
        {"Enabled on schedule (Work)", "Quorvel activated automatically based on your weekly schedule.", {}},
        {"Warning (Work)", "You have used 800 MB of your profile data allowance.", {}},
        {"Critical (Work)", "Data limit of 1 GB reached. Lockdown mode enabled.", {}},
        {"Focus Mode Finished", "Quorvel returned to Standard filtering mode.", {}},
    };
    ASSERT_EQ(server.posted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(server.posted[i].notice, expected[i]);

    // Without a filter that blocks, lockdown blocks nothing, and the notice says so.
    engines.enforcing = false;
    // The notice changes in its text alone: the limit is still reported as reached and lockdown as
    // enabled.
    engine->notifyDataThreshold("Work", true, "1 GB");
    time.drain();
    EXPECT_EQ(server.posted.back().notice.body,
              "Data limit of 1 GB reached. Lockdown mode enabled, but nothing is blocked: the filter service is not "
              "active.");
    engines.enforcing = true;

    // "Invert" on the switch banner toggles filtering and remembers it for the network.
    store->isFilteringEnabled = false;
    // This banner announced that filtering was turned on, but filtering is off by now. The button
    // flips the present state, so it ends up on rather than being set to the opposite of what the
    // banner said.
    server.posted[0].onAction("INVERT_FILTER");
    EXPECT_TRUE(store->isFilteringEnabled);
    // The choice is stored under the store's current network key, not under the name shown in the
    // banner. A missing key makes at() throw, which fails the test.
    EXPECT_EQ(store->settings.rememberedNetworkStates.at(store->currentNetworkKey), true);
}

TEST(NotificationSoundsTest, EveryMenuSoundHasItsOwnThemeEvent) {
    // A set drops duplicates, so equal sizes at the end prove that no two sounds share an event.
    std::set<std::string_view> events;
    for (const auto name : NotificationEngine::availableSystemSounds) {
        const auto event = NotificationEngine::soundEventID(name);
        ASSERT_TRUE(event) << name;
        events.insert(*event);
    }
    EXPECT_EQ(events.size(), NotificationEngine::availableSystemSounds.size());
    // Names are matched with their case: Ping is a menu sound and ping is not.
    EXPECT_FALSE(NotificationEngine::soundEventID("ping"));
    EXPECT_FALSE(NotificationEngine::soundEventID(""));
}

TEST(NotificationSoundsTest, TheMenuShowsTheThemesNamesWhileTheSettingKeepsItsKeys) {
    std::set<std::string_view> titles;
    // Two sounds with the same title could not be told apart in the menu, so the titles must be as
    // many as the sounds.
    for (const auto name : NotificationEngine::availableSystemSounds) titles.insert(NotificationEngine::soundTitle(name));
    EXPECT_EQ(titles.size(), NotificationEngine::availableSystemSounds.size());
    EXPECT_EQ(NotificationEngine::soundTitle("Glass"), "Bell");
    EXPECT_EQ(NotificationEngine::soundTitle("Ping"), "Instant Message");
    EXPECT_FALSE(titles.contains("Sosumi") || titles.contains("Basso")) << "no name of another system's sounds";
    // A name outside the list comes back unchanged, so an unknown setting still has something to
    // show.
    EXPECT_EQ(NotificationEngine::soundTitle("Klaxon"), "Klaxon");
}

}  // namespace
}  // namespace quorvel::test
