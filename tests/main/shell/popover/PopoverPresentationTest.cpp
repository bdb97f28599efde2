/*
 * Checks how the store's state and the filter service's status become what the popover shows: its
 * height, preset line, data bar, banner, clock button and profile area. No widget is involved. A
 * test changes the store or its active profile, runs the queues where a store method has posted
 * work, then builds a new PopoverPresentation and compares its fields. The preset line and the
 * clock button are also checked through static functions that take their input directly and need
 * no store state.
 */
#include <gtest/gtest.h>

#include "main/shell/popover/PopoverPresentation.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

using Status = engines::FirewallEnforcementStatus;

/// A store with filtering on, on one queue in virtual time.
class PopoverPresentationTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The queues come from time and
    // state holds main, so moving a declaration up would use something not yet built.
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;

    void SetUp() override {
        store.setFilteringEnabled(true, false, false);
        // Runs what the switch queued, so a test starts with filtering already in force and the
        // popover at full height.
        time.drain();
    }
    // Builds a new presentation on each call. A value kept from an earlier call does not follow
    // later store changes, so tests call this again after each change.
    PopoverPresentation shown(const Status& status = Status::activeHelperDaemon()) {
        return PopoverPresentation::of(store, status);
    }
    // Gives write access to the profile in force, past the store's own methods. No drain is needed
    // after such a write, because the next shown() reads the profile directly.
    TrafficProfile& active() { return const_cast<TrafficProfile&>(store.activeProfile()); }
};

TEST_F(PopoverPresentationTest, ASuspendedSessionCollapsesThePopoverWhateverTheSwitchSays) {
    EXPECT_TRUE(shown().isOn);
    EXPECT_EQ(shown().height, 530);
    store.setSessionSuspended(true);
    time.drain();
    // The switch itself must still be on here. Otherwise the collapse below could come from
    // filtering being off and would prove nothing about the suspended session.
    ASSERT_TRUE(store.isFilteringEnabled);
    EXPECT_FALSE(shown().isOn);
    EXPECT_EQ(shown().height, 96);
    // Collapsed, neither the data bar nor a banner is worked out.
    active().monitorTraffic = true;
    // With the session running, monitoring gives a data bar, and lockdown or a monitoring-only
    // status gives a banner, as the later tests show. Their absence here therefore comes from the
    // collapse.
    active().lockdownActive = true;
    EXPECT_FALSE(shown(Status::monitoringOnly()).progress);
    EXPECT_FALSE(shown(Status::monitoringOnly()).banner);
}

TEST_F(PopoverPresentationTest, PresetLinesNameThePresetAndItsTimeLeft) {
    struct Case {
        QuickPresetMode preset;
        std::optional<std::string> remaining;
        std::optional<std::string> line;
        PopoverColor color;
    };
    // A time left is given even to presets that do not show it: normal still has no line at
    // "3:00", and Low Data leaves out "1:00". Focus and Bypass switch to another wording when no
    // time is left to show.
    const Case cases[] = {
        {QuickPresetMode::normal, "3:00", std::nullopt, PopoverColor::label},
        {QuickPresetMode::deepWork, "12:05", "Focus (25m) - 12:05 remaining", PopoverColor::purple},
        {QuickPresetMode::deepWork, std::nullopt, "Focus active - Distractions blocked", PopoverColor::purple},
        {QuickPresetMode::ultraLowData, "1:00", "Low Data active - Mail, Messages & System only", PopoverColor::orange},
        {QuickPresetMode::blockAll, std::nullopt, "Block All active - All external internet traffic blocked",
         PopoverColor::red},
        {QuickPresetMode::allowAllBypass, "0:09", "Bypass (15m) - 0:09 remaining", PopoverColor::green},
        {QuickPresetMode::allowAllBypass, std::nullopt, "Bypass active - All apps temporarily allowed",
         PopoverColor::green},
    };
    for (const auto& c : cases) {
        // The last two arguments are the lengths in minutes of Focus and Bypass, which come back
        // in the text as "(25m)" and "(15m)".
        const auto line = PopoverPresentation::presetLineFor(c.preset, c.remaining, 25, 15);
        ASSERT_EQ(line.has_value(), c.line.has_value()) << stringValue(c.preset);
        // Both sides are empty here, which is the expected result for normal. Going on would
        // dereference two empty optionals.
        if (!line) continue;
        EXPECT_EQ(line->text, *c.line);
        EXPECT_EQ(line->color, c.color) << *c.line;
    }
}

TEST_F(PopoverPresentationTest, TheFocusLineCountsDownWithTheStore) {
    store.activatePreset(QuickPresetMode::deepWork);
    // 12 * 60 + 55 is 775 seconds. Focus lasts 25 minutes, or 1500 seconds, so 725 seconds remain,
    // shown as 12:05.
    time.advance(12 * 60 + 55);
    const auto focus = shown();
    EXPECT_EQ(focus.presetIndex, 1u);
    ASSERT_TRUE(focus.presetLine);
    EXPECT_EQ(focus.presetLine->text, "Focus (25m) - 12:05 remaining");
    // Another 780 seconds make 1555 in total, 55 past the end of the preset.
    time.advance(13 * 60);
    // The preset ended by itself: back to Standard, no line.
    EXPECT_EQ(shown().presetIndex, 0u);
    EXPECT_FALSE(shown().presetLine);
}

TEST_F(PopoverPresentationTest, DataLimitTextAndBannerFollowTheActiveProfile) {
    active().monitorTraffic = true;
    // The limit is decimal: 1 GB counts as 1,000,000,000 bytes, so a warning ratio of 0.8 starts
    // the warning at 800,000,000.
    active().limitValue = 1;
    active().limitUnit = DataLimitUnit::gb;
    active().warningRatio = 0.8;
    struct Case {
        std::int64_t used;
        bool lockdown;
        bool overridden;
        std::string text;
        PopoverColor color;
        bool banner;
    };
    // The second row sits exactly on the warning threshold and must already warn. The last row is
    // locked down and overridden but only at 10 percent, so it falls back to the plain text: after
    // an override the usage alone picks the wording.
    const Case cases[] = {
        {250'000'000, false, false, "250 MB / 1.00 GB", PopoverColor::secondaryLabel, false},
        {800'000'000, false, false, "Warning: 800 MB / 1.00 GB", PopoverColor::orange, false},
        {1'200'000'000, true, false, "Limit reached: 1.20 GB / 1.00 GB", PopoverColor::red, true},
        // Once the user allowed more, neither the red text nor the banner stays.
        {1'200'000'000, true, true, "Warning: 1.20 GB / 1.00 GB", PopoverColor::orange, false},
        {100'000'000, true, true, "100 MB / 1.00 GB", PopoverColor::secondaryLabel, false},
    };
    for (const auto& c : cases) {
        active().usedBytes = c.used;
        active().lockdownActive = c.lockdown;
        active().lockdownOverridden = c.overridden;
        const auto now = shown();
        ASSERT_TRUE(now.progress) << c.text;
        EXPECT_EQ(now.progress->label, (ColoredText{c.text, c.color}));
        EXPECT_EQ(now.progress->emphasised, c.color != PopoverColor::secondaryLabel) << c.text;
        // The bar stops at full: 1,200,000,000 used bytes would give 1.2 and must give 1.0, while
        // 250,000,000 gives 0.25.
        EXPECT_DOUBLE_EQ(now.progress->fraction, std::min(1.0, double(c.used) / 1e9));
        EXPECT_EQ(now.banner.has_value(), c.banner) << c.text;
    }
    active().monitorTraffic = false;
    EXPECT_FALSE(shown().progress);
    EXPECT_FALSE(shown().banner);
}

TEST_F(PopoverPresentationTest, TheFirstBannerThatAppliesIsShown) {
    struct Case {
        bool lockdown;
        Status status;
        std::optional<std::string> title;
        std::string button;
        BannerAction action;
    };
    // The rows follow the order of precedence. Lockdown wins over a pending approval in the first
    // row, and the same status shows its own banner in the second once lockdown is off. An error
    // gets the same banner as monitoring only. In the last row no banner is expected, so its
    // button and action are not compared.
    const Case cases[] = {
        {true, Status::needsHelperUpgrade(), "Profile data limit reached", "Allow", BannerAction::allowLockdownOverride},
        {false, Status::needsHelperUpgrade(), "Filter Service Approval Pending", "Retry",
         BannerAction::approveFilterService},
        {false, Status::monitoringOnly(), "Monitor-Only Mode", "Authorize", BannerAction::authorizeFilterService},
        {false, Status::error("refused"), "Monitor-Only Mode", "Authorize", BannerAction::authorizeFilterService},
        {false, Status::activeHelperDaemon(), std::nullopt, "", BannerAction::allowLockdownOverride},
    };
    active().monitorTraffic = true;
    for (const auto& c : cases) {
        active().lockdownActive = c.lockdown;
        const auto banner = shown(c.status).banner;
        ASSERT_EQ(banner.has_value(), c.title.has_value()) << c.status.label();
        if (!banner) continue;
        EXPECT_EQ(banner->title.text, *c.title);
        EXPECT_EQ(banner->button, c.button);
        EXPECT_EQ(banner->action, c.action);
    }
    // The last row of the loop left lockdown off, so this text depends on the status alone.
    EXPECT_EQ(shown(Status::monitoringOnly()).banner->text,
              "Nothing is blocked until you authorize the filter service.");
    EXPECT_EQ(shown(Status::monitoringOnly()).banner->title.color, PopoverColor::orange);

    // Lockdown without a filter that blocks says that nothing is blocked.
    state.filter.enforcing = false;
    active().lockdownActive = true;
    EXPECT_EQ(shown(Status::monitoringOnly()).banner->text,
              "Lockdown mode is on, but nothing is blocked: the filter service is not active.");
    state.filter.enforcing = true;

    // A program that is not the installed one can do nothing about it: the banner only informs.
    active().lockdownActive = false;
    for (const Status& status : {Status::monitoringOnly(), Status::needsHelperUpgrade(), Status::error("refused")}) {
        // The third argument says whether this is the installed program. With false, even a
        // pending helper upgrade, which offers "Retry" above, turns into the plain monitor-only
        // banner without a button.
        const auto banner = PopoverPresentation::of(store, status, false).banner;
        ASSERT_TRUE(banner.has_value());
        EXPECT_EQ(banner->title.text, "Monitor-Only Mode");
        EXPECT_EQ(banner->text, "Nothing is blocked: only Quorvel installed in /opt/Quorvel can block applications.");
        EXPECT_EQ(banner->button, "");
        EXPECT_EQ(banner->action, BannerAction::none);
    }
    // Also while the service runs: it takes no policy from this copy.
    EXPECT_EQ(PopoverPresentation::of(store, Status::activeHelperDaemon(), false).banner->button, "");
}

TEST_F(PopoverPresentationTest, ClockButtonByScheduler) {
    EXPECT_FALSE(PopoverPresentation::clockFor(SchedulerButtonState::hidden()).visible);
    EXPECT_EQ(PopoverPresentation::clockFor(SchedulerButtonState::idle("Tue 9:00 AM")),
              (ClockButton{true, ClockSymbol::idle, PopoverColor::secondaryLabel, "Scheduler Idle",
                           "Next scheduled activation: Tue 9:00 AM\nClick to suspend \u2022 Alt-click for Preferences"}));
    // The schedule's name is expected in the tooltip text exactly as given, tags included, so the
    // presentation does not escape it.
    EXPECT_EQ(PopoverPresentation::clockFor(SchedulerButtonState::active("5:00 PM", "<b>Work</b>")),
              (ClockButton{true, ClockSymbol::active, PopoverColor::controlAccent, "Scheduler Active",
                           "Scheduled (<b>Work</b>) until 5:00 PM\nClick to suspend \u2022 Alt-click for Preferences"}));
    EXPECT_EQ(PopoverPresentation::clockFor(SchedulerButtonState::suspended()),
              (ClockButton{true, ClockSymbol::suspended, PopoverColor::tertiaryLabel, "Scheduler Suspended",
                           "Scheduler suspended\nClick to resume \u2022 Alt-click for Preferences"}));
}

TEST_F(PopoverPresentationTest, ProfileAreaBySwitchMode) {
    // The copy keeps the id of the store's first profile, while the other two get new random ids.
    // Menu entries are compared by name and id, so the ids must differ.
    TrafficProfile home = store.profiles.front();
    home.name = "Home";
    TrafficProfile hidden;
    hidden.id = Uuid::random();
    hidden.name = "Caf\u00e9 & Bar";
    hidden.showInSelectionMenu = false;
    TrafficProfile work;
    work.id = Uuid::random();
    work.name = "Work";
    store.profiles = {home, hidden, work};

    store.settings.profileSwitchMode = ProfileSwitchMode::none;
    // With switching set to none, the area equals a default one: no label, no menu.
    EXPECT_EQ(shown().profile, ProfileArea{});

    store.settings.profileSwitchMode = ProfileSwitchMode::automatic;
    EXPECT_EQ(shown().profile.label, "Home");
    EXPECT_FALSE(shown().profile.menuShown);

    store.settings.profileSwitchMode = ProfileSwitchMode::manual;
    store.activeProfileID = home.id;
    auto area = shown().profile;
    EXPECT_FALSE(area.label);
    // The automatic mode shows a label and the manual mode a menu, not both. "Café & Bar" is left
    // out because it is hidden from the menu and not active.
    EXPECT_EQ(area.menu, (std::vector<ProfileMenuItem>{{"Home", home.id}, {"Work", work.id}}));
    EXPECT_EQ(area.selected, 0u);
    // A profile hidden from the menu is still listed, in the store's order, while it is in force.
    store.activeProfileID = hidden.id;
    area = shown().profile;
    EXPECT_EQ(area.menu, (std::vector<ProfileMenuItem>{{"Home", home.id}, {hidden.name, hidden.id}, {"Work", work.id}}));
    // The index counts entries of the menu as shown. Here the hidden profile takes place 1 and
    // moves Work to place 2.
    EXPECT_EQ(area.selected, 1u);
    // The menu entry keeps the raw name. menuText doubles the ampersand because Qt takes a single
    // one in a menu text as the mark of a shortcut letter and does not draw it.
    EXPECT_EQ(menuText(area.menu[1].name), "Caf\u00e9 && Bar");
}

}  // namespace
}  // namespace quorvel::shell
