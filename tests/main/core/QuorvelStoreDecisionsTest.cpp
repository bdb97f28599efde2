/*
 * Checks how the store decides whether a program may use the network, and how presets, the
 * filtering switch, the lists and lockdown change that decision. Decision tests write the store's
 * fields directly and ask; the others call its methods, then let a test clock run queued work and
 * timers. Results are read from the store and from the fixture's tallies of saves, state changes
 * and engine calls. Those tallies accumulate, so tests settle or zero them before the part they
 * measure.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

// Identifiers chosen so each one is decided by a different rule of the decision.
const std::string kExempt = "/opt/helper/chrome-updater";    // listed with allowBlocking false; holds "chrome"
const std::string kAllowed = "/usr/bin/curl";                  // in the active profile's allow list
const std::string kBlocked = "/usr/bin/wget";                  // in its block list
const std::string kBoth = "/usr/bin/rsync";                    // in both lists
const std::string kUnlisted = "/usr/bin/unknown";              // in no list
const std::string kWhitelisted = "/Applications/Firefox.app";  // only in the default allow list; holds "firefox"
const std::string kWhitelistedBlocked = "/Applications/Chromium.app";  // default-allowed, blocked by the profile
const std::string kArchive = "/Applications/Archive Utility.app";      // allowed by the profile; holds "arc"
const std::string kCalendar = "/System/Applications/Calendar.app";     // allowed by the profile
const std::string kMail = "/System/Applications/Mail.app";             // default-allowed; a Low Data word
const std::string kSystemGroup = "quorvel.group.System";                // default-allowed; a Low Data word, upper case

// Gives each profile a random id, so that two profiles are told apart by id even if their names
// match. The profile takes effect once the caller adds it to the store.
TrafficProfile listProfile(const std::string& name, std::set<std::string> allowed, std::set<std::string> blocked) {
    TrafficProfile p;
    p.id = Uuid::random();
    p.name = name;
    p.allowedAppIDs = std::move(allowed);
    p.blockedAppIDs = std::move(blocked);
    return p;
}

class StoreDecisionsTest : public StoreFixture {
protected:
    void SetUp() override {
        // Must come first, as it provides the store and the one profile at index 0 that the two
        // added below follow.
        start();
        // The active profile's lists; the other profile's lists say the opposite for curl and wget.
        store->profiles.push_back(listProfile("Work", {kAllowed, kBoth, kArchive, kCalendar},
                                              {kBlocked, kBoth, kWhitelistedBlocked}));
        store->profiles.push_back(listProfile("Other", {kBlocked}, {kAllowed}));
        // Set after both profiles are added, because work() finds its profile by position.
        store->activeProfileID = work().id;
        store->apps[kExempt] = AppEntry{.id = kExempt, .name = "Updater", .allowBlocking = false};
        store->apps[kAllowed] = AppEntry{.id = kAllowed, .name = "curl"};
        // The one-time offer of the filter service is looked at by the tests about it alone.
        engines.authorized = true;
        // Clears what the setup caused, so that each test's tallies begin at zero.
        settle();
    }

    // Looks the profile up by position on each call, so no reference is kept while the vector
    // grows. Putting another profile before these two would make both accessors return the wrong
    // one.
    TrafficProfile& work() { return store->profiles[1]; }
    TrafficProfile& other() { return store->profiles[2]; }
};

// Overridden is not the opposite of active: the profile's lockdownActive flag stays set and a
// second flag cancels its effect.
enum class Lockdown { none, active, overridden };
// Live means a null profile is passed and the preset and lockdown count; the other two name a
// profile and ask about its lists alone.
enum class Asked { live, activeProfile, otherProfile };

struct DecisionCase {
    QuickPresetMode preset;
    Lockdown lockdown;
    Asked asked;
    std::string appID;
    bool allowed;
};

TEST_F(StoreDecisionsTest, DecidesEveryPresetLockdownAndListInOrder) {
    using P = QuickPresetMode;
    using L = Lockdown;
    using A = Asked;
    // The rows fix an order of precedence. An app that may not be blocked wins over everything;
    // then come Block All, Bypass and Low Data, then lockdown, then the Focus words, then the
    // lists. Within the lists the profile's allow list beats its block list, which beats the
    // default allow list, and an identifier in none is refused. So kBoth is allowed,
    // kWhitelistedBlocked is not, and kArchive is refused under Focus although the profile allows
    // it.
    const std::vector<DecisionCase> cases = {
        // Standard: the active profile's lists, then the default allow list.
        {P::normal, L::none, A::live, kAllowed, true},
        {P::normal, L::none, A::live, kBlocked, false},
        {P::normal, L::none, A::live, kBoth, true},
        {P::normal, L::none, A::live, kUnlisted, false},
        {P::normal, L::none, A::live, kWhitelisted, true},
        {P::normal, L::none, A::live, kWhitelistedBlocked, false},
        {P::normal, L::none, A::live, kExempt, true},
        // Focus: identifiers holding a Focus word are blocked, the rest decided by the profile.
        {P::deepWork, L::none, A::live, kWhitelisted, false},
        {P::deepWork, L::none, A::live, kArchive, false},
        {P::deepWork, L::none, A::live, kCalendar, true},
        {P::deepWork, L::none, A::live, kBlocked, false},
        {P::deepWork, L::none, A::live, kExempt, true},
        // Low Data: only the Low Data words, also against the profile's own allow list.
        {P::ultraLowData, L::none, A::live, kMail, true},
        {P::ultraLowData, L::none, A::live, kSystemGroup, true},
        {P::ultraLowData, L::none, A::live, kAllowed, false},
        {P::ultraLowData, L::none, A::live, kWhitelisted, false},
        {P::ultraLowData, L::active, A::live, kMail, true},
        {P::ultraLowData, L::none, A::live, kExempt, true},
        // Block All and Bypass decide everything, before any lockdown.
        {P::blockAll, L::none, A::live, kAllowed, false},
        {P::blockAll, L::none, A::live, kWhitelisted, false},
        {P::blockAll, L::none, A::live, kExempt, true},
        {P::allowAllBypass, L::none, A::live, kUnlisted, true},
        {P::allowAllBypass, L::active, A::live, kBlocked, true},
        // Lockdown blocks the live decision until it is overridden; the lists decide again then.
        {P::normal, L::active, A::live, kAllowed, false},
        {P::normal, L::active, A::live, kWhitelisted, false},
        {P::normal, L::active, A::live, kExempt, true},
        {P::deepWork, L::active, A::live, kCalendar, false},
        {P::normal, L::overridden, A::live, kAllowed, true},
        {P::normal, L::overridden, A::live, kBlocked, false},
        // Asked with a profile: presets and lockdown are ignored, that profile's lists decide.
        {P::blockAll, L::active, A::activeProfile, kAllowed, true},
        {P::blockAll, L::active, A::activeProfile, kBlocked, false},
        {P::deepWork, L::none, A::activeProfile, kArchive, true},
        {P::ultraLowData, L::none, A::activeProfile, kMail, true},
        {P::allowAllBypass, L::none, A::activeProfile, kUnlisted, false},
        {P::normal, L::none, A::otherProfile, kAllowed, false},
        {P::normal, L::none, A::otherProfile, kBlocked, true},
        {P::normal, L::none, A::otherProfile, kWhitelistedBlocked, true},
        {P::blockAll, L::none, A::otherProfile, kExempt, true},
    };
    for (const auto& c : cases) {
        // Assigned directly, because activatePreset would also start a countdown and switch
        // filtering on for some presets.
        store->activePreset = c.preset;
        // Lockdown without monitoring and with filtering off: the live decision looks at neither.
        work().monitorTraffic = false;
        // An overridden lockdown sets both flags, the same state that overrideLockdown leaves
        // behind.
        work().lockdownActive = c.lockdown != Lockdown::none;
        work().lockdownOverridden = c.lockdown == Lockdown::overridden;
        const TrafficProfile* profile = c.asked == Asked::live            ? nullptr
                                        : c.asked == Asked::activeProfile ? &work()
                                                                          : &other();
        EXPECT_EQ(store->isAppAllowed(c.appID, profile), c.allowed)
            << c.appID << " preset " << stringValue(c.preset) << " lockdown " << static_cast<int>(c.lockdown)
            << " asked " << static_cast<int>(c.asked);
    }
}

TEST_F(StoreDecisionsTest, LowDataAllowsTheMailAndMessagingProgramsOfLinuxDesktops) {
    // From here the words in the identifier decide. They are found inside longer names such as
    // kmail and regardless of case, as in quorvel.group.Thunderbird.
    store->activePreset = QuickPresetMode::ultraLowData;
    for (const std::string id :
         {"quorvel.group.Thunderbird", "/usr/lib/thunderbird/thunderbird", "/usr/bin/evolution", "/usr/bin/geary",
          "/usr/bin/kmail", "/opt/Signal/signal-desktop", "/usr/bin/telegram-desktop", "/opt/Element/element-desktop",
          "/usr/bin/claws-mail", "/usr/bin/neomutt", "/usr/bin/pidgin", "/usr/bin/gajim", "/usr/bin/dino"}) {
        EXPECT_TRUE(store->isAppAllowed(id)) << id;
    }
    // The refusals show that Low Data ignores the lists: curl is in the active profile's allow
    // list and is still blocked.
    for (const std::string id : {"quorvel.group.Firefox", "/usr/bin/wget", "/usr/bin/curl", "/usr/lib/steam/steam"}) {
        EXPECT_FALSE(store->isAppAllowed(id)) << id;
    }
}

TEST_F(StoreDecisionsTest, UnknownActiveProfileFallsBackToTheDefaultProfile) {
    // A fresh random id matches no profile in the store, as if the active profile had been
    // deleted.
    store->activeProfileID = Uuid::random();
    EXPECT_TRUE(store->isAppAllowed("/Applications/Safari.app"));  // the default profile lists the allow list
    // Work's allow list is the one that holds curl, so the refusal shows that Work is no longer
    // consulted.
    EXPECT_FALSE(store->isAppAllowed(kAllowed));
}

TEST_F(StoreDecisionsTest, LockdownIsActiveOnlyWhileFilteringAndNotOverridden) {
    struct Case {
        bool filtering;
        QuickPresetMode preset;
        bool monitor, lockdown, overridden;
        bool active;
    };
    // Block All counts as lockdown whenever filtering is on, even with all profile flags clear.
    // Otherwise filtering, monitoring and lockdown must all be set and the override clear: each of
    // the last four rows changes one of these from the third row and turns the answer false. This
    // is stricter than the live decision, which looks at neither filtering nor monitoring.
    const Case cases[] = {
        {true, QuickPresetMode::blockAll, false, false, false, true},
        {false, QuickPresetMode::blockAll, false, false, false, false},
        {true, QuickPresetMode::normal, true, true, false, true},
        {true, QuickPresetMode::deepWork, true, true, false, true},
        {false, QuickPresetMode::normal, true, true, false, false},
        {true, QuickPresetMode::normal, false, true, false, false},
        {true, QuickPresetMode::normal, true, true, true, false},
        {true, QuickPresetMode::normal, true, false, false, false},
    };
    for (const auto& c : cases) {
        store->isFilteringEnabled = c.filtering;
        store->activePreset = c.preset;
        work().monitorTraffic = c.monitor;
        work().lockdownActive = c.lockdown;
        work().lockdownOverridden = c.overridden;
        EXPECT_EQ(store->isLockdownActive(), c.active)
            << c.filtering << stringValue(c.preset) << c.monitor << c.lockdown << c.overridden;
    }
}

// ---- Presets --------------------------------------------------------------------------------------

TEST_F(StoreDecisionsTest, FocusSwitchesFilteringOnAndEndsToTheSecondWithANotice) {
    // 25 minutes are 1500 seconds, which the steps below split into 1499 and 1 to catch an end
    // that comes a second early or late.
    store->settings.focusDurationMinutes = 25;
    store->activatePreset(QuickPresetMode::deepWork);
    EXPECT_TRUE(store->isFilteringEnabled);
    EXPECT_EQ(store->presetRemainingText(), "25:00");
    // No network state is remembered for a preset's switch-on.
    EXPECT_TRUE(store->settings.rememberedNetworkStates.empty());
    // Saves and notices are queued, so the tallies are complete only after this.
    time.drain();
    EXPECT_EQ(writer.writes, 1);
    EXPECT_EQ(stateChanges, 2);  // the switch and the preset

    // Zeroed so that the next figure counts countdown ticks alone.
    stateChanges = 0;
    time.advance(1499);
    EXPECT_EQ(stateChanges, 1499);  // one redraw a second
    EXPECT_EQ(store->activePreset, QuickPresetMode::deepWork);
    EXPECT_EQ(store->presetRemainingText(), "0:01");
    EXPECT_TRUE(engines.calls.empty());

    time.advance(1);
    EXPECT_EQ(store->activePreset, QuickPresetMode::normal);
    EXPECT_FALSE(store->presetExpiresAt);
    // The end of Focus does not undo the switch-on it caused; filtering stays on until someone
    // turns it off.
    EXPECT_TRUE(store->isFilteringEnabled);
    EXPECT_EQ(engines.calls, std::vector<std::string>{"preset ended deepWork"});

    stateChanges = 0;
    // More time after the end shows that the ticking has stopped: no further redraws and no second
    // notice.
    time.advance(10);
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(engines.calls.size(), 1u);
}

TEST_F(StoreDecisionsTest, APresetEndsAtTheTickNearestItsEndWhenTicksFireEarlyOrLate) {
    store->settings.focusDurationMinutes = 1;
    // With -0.3 the wall clock lags, so the 60th tick comes with 0.3 seconds left and must still
    // end the preset. With 0.3 it runs ahead, so the 59th tick comes with 0.7 seconds left and
    // must not. Testing for a remainder of zero or less would fail the first case by a whole
    // second.
    for (double offset : {-0.3, 0.3}) {
        // Takes a new end from the present wall time, so the shift made in the first round does
        // not carry into the second.
        store->activatePreset(QuickPresetMode::deepWork);
        // Every tick from here on lands `offset` seconds off the whole second of the wall clock.
        time.clock().setWallTime(time.now().addingSeconds(offset));
        time.advance(59);
        EXPECT_EQ(store->activePreset, QuickPresetMode::deepWork) << offset;
        time.advance(1);
        EXPECT_EQ(store->activePreset, QuickPresetMode::normal) << offset;
    }
}

TEST_F(StoreDecisionsTest, BypassLeavesFilteringAsItIsAndEndsWithANotice) {
    store->settings.bypassDurationMinutes = 2;
    for (bool filtering : {false, true}) {
        store->isFilteringEnabled = filtering;
        engines.calls.clear();
        // Comes before the preset, so that the zero writes expected below cover its start, its run
        // and its end.
        settle();
        store->activatePreset(QuickPresetMode::allowAllBypass);
        EXPECT_EQ(store->isFilteringEnabled, filtering);
        // kBlocked is in the active block list, so the answer can only come from Bypass, whether
        // filtering is on or off.
        EXPECT_TRUE(store->isAppAllowed(kBlocked));
        time.advance(119);
        EXPECT_EQ(store->activePreset, QuickPresetMode::allowAllBypass);
        time.advance(1);
        EXPECT_EQ(store->activePreset, QuickPresetMode::normal);
        EXPECT_EQ(store->isFilteringEnabled, filtering);
        EXPECT_EQ(engines.calls, std::vector<std::string>{"preset ended allowAllBypass"});
        EXPECT_EQ(writer.writes, 0) << "a preset alone is never saved";
    }
}

TEST_F(StoreDecisionsTest, UntimedPresetsSwitchFilteringOnAndRunNoCountdown) {
    for (auto mode : {QuickPresetMode::ultraLowData, QuickPresetMode::blockAll}) {
        // Switched off again for each mode, since the first round leaves filtering on and the
        // second would then prove nothing.
        store->isFilteringEnabled = false;
        store->activatePreset(mode);
        EXPECT_TRUE(store->isFilteringEnabled);
        EXPECT_FALSE(store->presetExpiresAt);
        EXPECT_FALSE(store->presetRemainingText());
        // Lets the notices of the switch and the preset out first, so that any later change would
        // have to come from a countdown.
        time.drain();
        stateChanges = 0;
        time.advance(3600);
        EXPECT_EQ(stateChanges, 0) << stringValue(mode);
        EXPECT_EQ(store->activePreset, mode);
    }
    // Neither an end notice nor an offer of the filter service is expected, as the setup marks the
    // engines as authorised.
    EXPECT_TRUE(engines.calls.empty());
}

TEST_F(StoreDecisionsTest, ANewPresetReplacesTheRunningOneAndItsCountdown) {
    store->settings.focusDurationMinutes = 1;
    store->settings.bypassDurationMinutes = 3;
    store->activatePreset(QuickPresetMode::deepWork);
    time.advance(30);
    store->activatePreset(QuickPresetMode::allowAllBypass);
    // 90 seconds after Focus began and 60 after Bypass did: Focus's end has passed without effect,
    // and 180 - 60 leaves 2:00.
    time.advance(60);  // past Focus's end
    EXPECT_EQ(store->activePreset, QuickPresetMode::allowAllBypass);
    EXPECT_EQ(store->presetRemainingText(), "2:00");
    time.advance(120);
    // One notice in all, since a preset that is replaced is not reported as ended.
    EXPECT_EQ(engines.calls, std::vector<std::string>{"preset ended allowAllBypass"});

    store->activatePreset(QuickPresetMode::deepWork);
    // An untimed preset must also stop the running countdown. If Focus's timer were left alive it
    // would redraw each second and could end Block All after a minute.
    store->activatePreset(QuickPresetMode::blockAll);
    settle();
    time.advance(120);
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(store->activePreset, QuickPresetMode::blockAll);
}

TEST_F(StoreDecisionsTest, SwitchingFilteringOffEndsAPresetSilently) {
    store->activatePreset(QuickPresetMode::deepWork);
    time.advance(10);
    // Ending a preset this way clears its end time and stops its ticks but sends no notice, unlike
    // a countdown that runs out.
    store->setFilteringEnabled(false);
    EXPECT_EQ(store->activePreset, QuickPresetMode::normal);
    EXPECT_FALSE(store->presetExpiresAt);
    settle();
    time.advance(3600);
    EXPECT_EQ(stateChanges, 0);
    EXPECT_TRUE(engines.calls.empty());
}

TEST_F(StoreDecisionsTest, DurationsFromTheFileNeitherOverflowNorRunForever) {
    // Zero or less: over at the first tick.
    for (std::int64_t minutes : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        store->settings.focusDurationMinutes = minutes;
        // The comparison below is exact, so the notice from the previous duration has to go first.
        engines.calls.clear();
        store->activatePreset(QuickPresetMode::deepWork);
        // The end is not in the future, so there is no time to show even before the first tick has
        // ended the preset.
        EXPECT_FALSE(store->presetRemainingText());
        time.advance(1);
        EXPECT_EQ(store->activePreset, QuickPresetMode::normal) << minutes;
        EXPECT_EQ(engines.calls, std::vector<std::string>{"preset ended deepWork"});
    }
    // Far beyond any real duration: it runs and its text stays a positive count.
    store->settings.bypassDurationMinutes = std::numeric_limits<std::int64_t>::max();
    // The largest 64-bit count of minutes times 60 does not fit in 64 bits and would wrap to -60
    // seconds, which would end Bypass at the first tick. Still running after five seconds rules
    // that out.
    store->activatePreset(QuickPresetMode::allowAllBypass);
    time.advance(5);
    EXPECT_EQ(store->activePreset, QuickPresetMode::allowAllBypass);
    const auto text = store->presetRemainingText();
    // A fatal check, because the next line dereferences the text.
    ASSERT_TRUE(text);
    EXPECT_NE(text->front(), '-');
}

TEST_F(StoreDecisionsTest, RemainingTextCountsWholeSeconds) {
    // Fractions are cut off, not rounded: 90.9 gives 90 seconds and so 1:30, and 0.5 gives 0,
    // which has no text. Minutes are not turned into hours, so 3600 stays 60:00, and just the
    // seconds are padded to two digits.
    const std::pair<double, std::optional<std::string>> cases[] = {
        {1500, "25:00"}, {3600, "60:00"}, {59, "0:59"}, {90.9, "1:30"}, {1.2, "0:01"},
        {0.5, std::nullopt}, {0, std::nullopt}, {-30, std::nullopt},
    };
    for (const auto& [seconds, expected] : cases) {
        // The end time is set without activating a preset, since the text depends on it and the
        // clock alone.
        store->presetExpiresAt = time.now().addingSeconds(seconds);
        EXPECT_EQ(store->presetRemainingText(), expected) << seconds;
    }
    store->presetExpiresAt.reset();
    EXPECT_FALSE(store->presetRemainingText());
}

TEST_F(StoreDecisionsTest, ACountdownTickWithoutAnEndOnlyAnnounces) {
    store->activatePreset(QuickPresetMode::deepWork);
    // Leaves the ticker running with no end to compare with. A missing end must count as not yet
    // over: three seconds give three redraws and the preset stays.
    store->presetExpiresAt.reset();
    settle();
    time.advance(3);
    EXPECT_EQ(stateChanges, 3);
    EXPECT_EQ(store->activePreset, QuickPresetMode::deepWork);
    EXPECT_TRUE(engines.calls.empty());
}

TEST_F(StoreDecisionsTest, ACountdownDoesNotOutliveTheStore) {
    store->activatePreset(QuickPresetMode::deepWork);
    // Destroys the store while its countdown is running. A tick that still reached it would use
    // freed memory, so the timer has to end with the store or notice that it is gone.
    store.reset();
    EXPECT_NO_FATAL_FAILURE(time.advance(3600));
    EXPECT_TRUE(engines.calls.empty());
}

// ---- The filtering switch -------------------------------------------------------------------------

TEST_F(StoreDecisionsTest, SwitchingOnStartsANewSessionOnlyFromOff) {
    auto& entry = store->apps[kAllowed];
    // Session counters get 10 and the four day and month counters 20 each, so a reset that reached
    // too far would lower the sum of 80.
    const auto fill = [&] {
        entry.sessionBytes = entry.loopbackSessionBytes = 10;
        entry.dayBytes = entry.monthBytes = entry.loopbackDayBytes = entry.loopbackMonthBytes = 20;
    };
    fill();
    store->setFilteringEnabled(true, false, false);
    EXPECT_EQ(entry.sessionBytes, 0);
    EXPECT_EQ(entry.loopbackSessionBytes, 0);
    EXPECT_EQ(entry.dayBytes + entry.monthBytes + entry.loopbackDayBytes + entry.loopbackMonthBytes, 80);

    // Filtering is already on here, so the call must leave the session alone; zeroing on every
    // call would lose the running count.
    fill();
    store->setFilteringEnabled(true);
    EXPECT_EQ(entry.sessionBytes, 10);
    EXPECT_EQ(entry.loopbackSessionBytes, 10);

    // Switching off keeps the session's figures, which stay readable until the next switch from
    // off to on.
    store->setFilteringEnabled(false);
    EXPECT_EQ(entry.sessionBytes, 10);
}

TEST_F(StoreDecisionsTest, EverySwitchSavesAndAnnouncesOnce) {
    store->setFilteringEnabled(true, false, false);
    // Repeats the state it is already in and still counts as a switch, with its own save and
    // notice.
    store->setFilteringEnabled(true, false, false);
    store->toggleFiltering();
    EXPECT_FALSE(store->isFilteringEnabled);
    store->toggleFiltering(false, false);
    EXPECT_TRUE(store->isFilteringEnabled);
    // A single drain yields four writes for four calls, so queued saves are not merged into one.
    time.drain();
    EXPECT_EQ(writer.writes, 4);
    EXPECT_EQ(stateChanges, 4);
    EXPECT_NE(stateFileText()->find("\"lastFilteringEnabled\":true"), std::string::npos);
}

TEST_F(StoreDecisionsTest, AManualSwitchRemembersTheNetworkAndSuspendsAnActiveSchedule) {
    struct Case {
        bool manual, remember;
        std::string key;
        bool remembered;
    };
    // A state is remembered when the switch is manual, remembering is asked for and the network
    // key is not empty. Each of the last three rows lacks one of these.
    const Case cases[] = {
        {true, true, "wifi:Home", true},
        {true, false, "wifi:Home", false},
        {true, true, "", false},
        {false, true, "wifi:Home", false},
    };
    for (const auto& c : cases) {
        for (bool enabled : {true, false}) {
            // Cleared each time, so that an entry from the previous round cannot pass for a new
            // one.
            store->settings.rememberedNetworkStates.clear();
            store->currentNetworkKey = c.key;
            store->setFilteringEnabled(enabled, c.manual, c.remember);
            const auto& states = store->settings.rememberedNetworkStates;
            if (c.remembered) {
                EXPECT_EQ(states, (std::map<std::string, bool>{{c.key, enabled}}));
            } else {
                EXPECT_TRUE(states.empty()) << c.manual << c.remember << c.key;
            }
        }
    }

    // Only a schedule that is active now can be suspended. An idle one, which merely has a next
    // start, and a hidden one are left alone.
    const std::pair<SchedulerButtonState, bool> schedules[] = {
        {SchedulerButtonState::active("18:00", "Work"), true},
        {SchedulerButtonState::idle("Mon 09:00"), false},
        {SchedulerButtonState::hidden(), false},
    };
    for (const auto& [state, suspends] : schedules) {
        store->schedulerState = state;
        for (bool manual : {false, true}) {
            // Cleared before each toggle, because the flag would otherwise carry over into the
            // next check.
            store->settings.schedulerSuspended = false;
            store->toggleFiltering(manual, false);
            EXPECT_EQ(store->settings.schedulerSuspended, manual && suspends);
        }
    }
}

TEST_F(StoreDecisionsTest, AFocusPresetCountsAsAManualSwitchOn) {
    // Undoes the setup's authorisation, so that the offer of the filter service can show that the
    // switch was treated as manual.
    engines.authorized = false;
    store->schedulerState = SchedulerButtonState::active("18:00", "Work");
    store->activatePreset(QuickPresetMode::deepWork);
    EXPECT_TRUE(store->settings.schedulerSuspended);
    // The preset passes on being manual but not the wish to remember, so the schedule is suspended
    // while no network state is stored.
    EXPECT_TRUE(store->settings.rememberedNetworkStates.empty());
    time.advance(0.15);
    EXPECT_EQ(engines.calls, std::vector<std::string>{"prompt"});
}

TEST_F(StoreDecisionsTest, TheFirstManualSwitchOnOffersTheFilterServiceOnceAfterADelay) {
    engines.authorized = false;
    store->setFilteringEnabled(true);
    // The flag is set before the offer has been shown, so a second switch within the delay cannot
    // queue another.
    EXPECT_TRUE(store->settings.hasPromptedFirewallAuth);
    time.drain();
    EXPECT_EQ(writer.writes, 2);  // the flag at once, then the switch
    EXPECT_EQ(stateChanges, 1);
    EXPECT_TRUE(engines.calls.empty());
    // 0.14 and then 0.01 seconds bracket the delay of 0.15.
    time.advance(0.14);
    EXPECT_TRUE(engines.calls.empty());
    time.advance(0.01);
    EXPECT_EQ(engines.calls, std::vector<std::string>{"prompt"});

    store->setFilteringEnabled(false);
    // A manual switch from off while still unauthorised meets every other condition, so it is the
    // flag alone that prevents a second offer.
    store->setFilteringEnabled(true);
    time.advance(1);
    EXPECT_EQ(engines.calls.size(), 1u);
}

TEST_F(StoreDecisionsTest, NoOfferWhenAuthorisedAutomaticOrAlreadyOn) {
    struct Case {
        bool authorized, manual, alreadyOn;
    };
    // An offer needs missing authorisation, a manual switch and filtering that was off. Each case
    // fails exactly one of these.
    for (const Case c : {Case{true, true, false}, Case{false, false, false}, Case{false, true, true}}) {
        // Kept clear, so that the earlier-offer flag cannot be the reason why no offer comes.
        store->settings.hasPromptedFirewallAuth = false;
        store->isFilteringEnabled = c.alreadyOn;
        engines.authorized = c.authorized;
        settle();
        store->setFilteringEnabled(true, c.manual, true);
        time.advance(1);
        EXPECT_FALSE(store->settings.hasPromptedFirewallAuth);
        // The switch alone is saved; an offer would add a second write for its flag.
        EXPECT_EQ(writer.writes, 1);
        EXPECT_TRUE(engines.calls.empty()) << c.authorized << c.manual << c.alreadyOn;
    }
}

TEST_F(StoreDecisionsTest, TheDelayedOfferIsDroppedWhenTheStoreIsGone) {
    engines.authorized = false;
    store->setFilteringEnabled(true);
    // Destroyed before the 0.15 seconds are over, with the offer still waiting on the clock.
    store.reset();
    time.advance(1);
    EXPECT_TRUE(engines.calls.empty());
}

// ---- Allow lists and lockdown override ------------------------------------------------------------

TEST_F(StoreDecisionsTest, SetAppAllowedMovesTheIdentifierBetweenTheLists) {
    // kBoth starts in both lists, and the allow list wins there, so adding it to the block list
    // without removing it from the other would leave it allowed.
    store->setAppAllowed(kBoth, false);
    EXPECT_EQ(work().allowedAppIDs.count(kBoth), 0u);
    EXPECT_EQ(work().blockedAppIDs.count(kBoth), 1u);
    // An explicit choice beats the default allow list.
    store->setAppAllowed(kWhitelisted, false);
    EXPECT_FALSE(store->isAppAllowed(kWhitelisted));
    store->setAppAllowed(kWhitelisted, true);
    EXPECT_EQ(work().allowedAppIDs.count(kWhitelisted), 1u);
    EXPECT_EQ(work().blockedAppIDs.count(kWhitelisted), 0u);

    // With an id the named profile is changed; without one, as above, the active profile is.
    store->setAppAllowed(kUnlisted, true, other().id);
    EXPECT_EQ(other().allowedAppIDs.count(kUnlisted), 1u);
    EXPECT_EQ(work().allowedAppIDs.count(kUnlisted), 0u);
    time.drain();
    EXPECT_EQ(writer.writes, 4);
    EXPECT_EQ(stateChanges, 4);
}

TEST_F(StoreDecisionsTest, SetAppAllowedIgnoresAnUnknownProfileAndUnblockableApps) {
    // A full copy, so that a change to any profile would show, not just one to the profile
    // addressed.
    const auto before = store->profiles;
    store->setAppAllowed(kUnlisted, true, Uuid::random());
    store->setAppAllowed(kExempt, false);
    // Changing a list does not fall back to the default profile as a decision does. An unknown
    // active profile makes the call do nothing, so the default lists are not edited by mistake.
    store->activeProfileID = Uuid::random();
    store->setAppAllowed(kUnlisted, true);
    time.drain();
    EXPECT_EQ(store->profiles, before);
    EXPECT_EQ(writer.writes, 0);
    EXPECT_EQ(stateChanges, 0);
}

TEST_F(StoreDecisionsTest, OverridingLockdownLetsTheListsDecideAgain) {
    // The live decision would be blocked by lockdownActive alone; filtering and monitoring are set
    // so that isLockdownActive reports it too.
    store->isFilteringEnabled = true;
    work().monitorTraffic = true;
    work().lockdownActive = true;
    EXPECT_TRUE(store->isLockdownActive());
    EXPECT_FALSE(store->isAppAllowed(kAllowed));

    store->overrideLockdown();
    // The override is recorded beside the lockdown and does not clear it. The renewal of the
    // profile is what resets both flags.
    EXPECT_TRUE(work().lockdownActive);
    EXPECT_TRUE(work().lockdownOverridden);
    EXPECT_FALSE(store->isLockdownActive());
    EXPECT_TRUE(store->isAppAllowed(kAllowed));
    // Overriding is not a bypass: the block list still applies once lockdown no longer decides.
    EXPECT_FALSE(store->isAppAllowed(kBlocked));
    time.drain();
    EXPECT_EQ(writer.writes, 1);
    EXPECT_EQ(stateChanges, 1);

    settle();
    // With no matching active profile there is nothing to override, so the call must neither save
    // nor announce.
    store->activeProfileID = Uuid::random();
    store->overrideLockdown();
    time.drain();
    EXPECT_EQ(writer.writes, 0);
    EXPECT_EQ(stateChanges, 0);
}

}  // namespace
}  // namespace quorvel::test
