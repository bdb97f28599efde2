/*
 * Tests the logic of the General pane without its widgets. Free functions that read a bill day or
 * turn settings into a view run over tables of cases, and the model is driven over a real store.
 * The fixture writes effects down as strings in `calls` and keeps notification server queries
 * unanswered, so a test decides when the answer comes and what it is. It builds the model at the
 * first `model()` call, which leaves a test room to change `services` before that.
 */
#include <gtest/gtest.h>

#include "main/preferences/general/GeneralPreferencesModel.h"
#include "tests/main/preferences/support/PaneStore.h"

namespace quorvel::preferences {
namespace {

using Mode = BlockedNotificationMode;

// Separates a day that can be stored at once from text that has to wait for the end of the edit.
// "45" is a number outside 1 to 31, so typing it stores nothing and finishing clamps it to 31. "0"
// and "-3" clamp to 1, which is also the result for text that is no number.
TEST(BillDayTest, TypingStoresOnlyDaysAndFinishingRepairsTheText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> whileTyping;
        std::int64_t whenFinished;
    };
    // The last two cases look alike but end differently: the twenty-digit number does not fit 64
    // bits, so it counts as unreadable and gives 1, while the largest 64-bit value is still a
    // number and clamps to 31.
    const Case cases[] = {
        {"1", 1, 1},
        {"2", 2, 2},
        {"15", 15, 15},
        {"30", 30, 30},
        {"31", 31, 31},
        {"45", std::nullopt, 31},
        {"0", std::nullopt, 1},
        {"-3", std::nullopt, 1},
        {"", std::nullopt, 1},
        {" 7 \n", 7, 7},
        {"\u00a07\u2003", 7, 7},  // blanks beyond ASCII are trimmed too
        {"+7", 7, 7},
        {"7a", std::nullopt, 1},
        {"1 5", std::nullopt, 1},
        {"٣", std::nullopt, 1},  // only ASCII digits count
        {"-", std::nullopt, 1},
        {"99999999999999999999", std::nullopt, 1},  // beyond 64 bits reads as nothing
        {"9223372036854775807", std::nullopt, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(billDayWhileTyping(c.text), c.whileTyping) << '"' << c.text << '"';
        EXPECT_EQ(billDayWhenFinished(c.text), c.whenFinished) << '"' << c.text << '"';
    }
    // The smallest 64-bit value has no positive counterpart, so a reader that collected the digits
    // first and negated them afterwards would overflow here.
    EXPECT_EQ(readDecimalInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

// Steps run from 0 to 7 and anything beyond is clamped: -4 reads like 0 and 400 like 7.
TEST(GeneralPaneViewTest, CaptionFollowsTheClampedStep) {
    EXPECT_EQ(timeoutCaption(0), "A blocked application won't be signalled until 1 minute after last notification");
    EXPECT_EQ(timeoutCaption(-4), timeoutCaption(0));
    EXPECT_EQ(timeoutCaption(5), "A blocked application won't be signalled until 1 hour after last notification");
    EXPECT_EQ(timeoutCaption(7), "A blocked application will only be signalled once per session");
    EXPECT_EQ(timeoutCaption(400), timeoutCaption(7));

    // A stored index of 12 has to reach the slider as 7, the same step whose caption would be
    // shown for it.
    AppSettings settings;
    settings.notificationTimeoutIndex = 12;
    EXPECT_EQ(presentGeneral(settings, HotkeyAvailability::available).timeoutValue, 7);
}

// The timeout matters as soon as there is any signal, so it is enabled by the flashing icon or by
// any mode other than `none`. The sound choice depends on `playSound` alone: flashing with mode
// `none` enables the timeout but not the sound.
TEST(GeneralPaneViewTest, SignalControlsAreEnabledByFlashAndMode) {
    struct Case {
        bool flash;
        Mode mode;
        bool timeoutEnabled;
        bool soundEnabled;
    };
    const Case cases[] = {
        {false, Mode::none, false, false},
        {true, Mode::none, true, false},
        {false, Mode::playSound, true, true},
        {true, Mode::playSound, true, true},
        {false, Mode::sayAppName, true, false},
        {false, Mode::showNotification, true, false},
    };
    for (const auto& c : cases) {
        AppSettings settings;
        settings.flashMenuBarIcon = c.flash;
        settings.blockedNotificationMode = c.mode;
        const auto view = presentGeneral(settings, HotkeyAvailability::available);
        EXPECT_EQ(view.timeoutEnabled, c.timeoutEnabled) << c.flash << ' ' << stringValue(c.mode);
        EXPECT_EQ(view.soundEnabled, c.soundEnabled) << c.flash << ' ' << stringValue(c.mode);
        EXPECT_EQ(view.mode, c.mode);
    }
}

// Two independent rules: the checkbox is disabled only when the session cannot have the shortcut,
// whatever the setting, and a note appears only when the setting is on and the shortcut is held
// elsewhere or impossible. With the setting off on such a session the box is therefore disabled
// without a note.
TEST(GeneralPaneViewTest, TheShortcutSaysWhyItDoesNotWork) {
    struct Case {
        bool setting;
        HotkeyAvailability availability;
        bool enabled;
        bool noted;
    };
    const Case cases[] = {
        {true, HotkeyAvailability::available, true, false},
        {true, HotkeyAvailability::heldByAnotherProgram, true, true},
        {true, HotkeyAvailability::notPossibleOnSession, false, true},
        {true, HotkeyAvailability::off, true, false},
        {false, HotkeyAvailability::off, true, false},
        {false, HotkeyAvailability::notPossibleOnSession, false, false},
    };
    for (const auto& c : cases) {
        AppSettings settings;
        settings.globalHotkeyEnabled = c.setting;
        const auto view = presentGeneral(settings, c.availability);
        EXPECT_EQ(view.hotkeyChecked, c.setting);
        EXPECT_EQ(view.hotkeyEnabled, c.enabled) << static_cast<int>(c.availability);
        EXPECT_EQ(!view.hotkeyNote.empty(), c.noted) << static_cast<int>(c.availability);
    }
    AppSettings settings;
    EXPECT_EQ(presentGeneral(settings, HotkeyAvailability::heldByAnotherProgram).hotkeyNote,
              "Unavailable: another program already uses Ctrl+Alt+T");
}

// Durations that are not offered fall back to a fixed option, not to the nearest one: 7 minutes
// shows as 15 although 5 is offered too. An unknown sound has no fallback, so its index is empty.
TEST(GeneralPaneViewTest, UnofferedValuesShowTheirFallbacks) {
    AppSettings settings;
    settings.focusDurationMinutes = 20;
    settings.bypassDurationMinutes = 7;
    settings.notificationSoundName = "Klaxon";
    auto view = presentGeneral(settings, HotkeyAvailability::off);
    EXPECT_EQ(kFocusDurationOptions[view.focusIndex], 25);
    EXPECT_EQ(kBypassDurationOptions[view.bypassIndex], 15);
    EXPECT_EQ(view.soundIndex, std::nullopt);

    settings.focusDurationMinutes = 90;
    settings.bypassDurationMinutes = 120;
    settings.notificationSoundName = "Tink";
    view = presentGeneral(settings, HotkeyAvailability::off);
    EXPECT_EQ(kFocusDurationOptions[view.focusIndex], 90);
    EXPECT_EQ(kBypassDurationOptions[view.bypassIndex], 120);
    EXPECT_EQ(view.soundIndex, 13u);
}

/// The model over a real store in virtual time, with every service recorded.
class GeneralPreferencesModelTest : public ::testing::Test, protected test::PaneStore {
protected:
    // The recorders look at the store at the moment they are called. A login call made before the
    // setting is stored gets " before storing" appended, and a hotkey call made too early would
    // record the old value, so a wrong order shows up in `calls`.
    GeneralPreferencesModelTest() {
        services.setOpenAtLogin = [this](bool on) {
            calls.push_back(std::string("login:") + (on ? "on" : "off") +
                            (store.settings.openAtLogin == on ? "" : " before storing"));
        };
        services.syncHotkeyWithSettings = [this] {
            calls.push_back(std::string("hotkey:") + (store.settings.globalHotkeyEnabled ? "on" : "off"));
        };
        services.previewSound = [this](const std::string& name) { calls.push_back("sound:" + name); };
        services.queryNotificationServer = [this](std::function<void(bool)> completion) {
            pendingQueries.push_back(std::move(completion));
        };
        services.openNotificationSettings = [this] { calls.push_back("settings"); };
    }

    // Builds the model on first use with `services` as they are then, so a test that replaces a
    // service does it before its first call here.
    GeneralPreferencesModel& model() {
        if (!model_) {
            model_.emplace(store, alerts, services);
            model_->onReloadNeeded = [this] { ++reloads; };
        }
        return *model_;
    }

    GeneralPaneServices services;
    std::vector<std::string> calls;
    std::vector<std::function<void(bool)>> pendingQueries;
    int reloads = 0;
    // Declared last and so destroyed first, while the lists its callbacks write to still exist.
    std::optional<GeneralPreferencesModel> model_;
};

TEST_F(GeneralPreferencesModelTest, EffectsRunAfterTheSettingIsStored) {
    model().setOpenAtLogin(true);
    model().setOpenAtLogin(false);
    model().setGlobalHotkeyEnabled(false);
    model().chooseSound("Submarine");
    EXPECT_EQ(calls, (std::vector<std::string>{"login:on", "login:off", "hotkey:off", "sound:Submarine"}));
    EXPECT_EQ(store.settings.notificationSoundName, "Submarine");
    EXPECT_EQ(reloads, 1);  // the shortcut's outcome is shown again
}

// The mode is stored at once and kept whatever the server answers; a missing server only leads to
// an alert, again for each new choice. `alerts.answer` is the index of the button pressed, so 0
// opens the notification settings and 1 is "Later". The four reloads match the four `chooseMode`
// calls.
TEST_F(GeneralPreferencesModelTest, NoNotificationServerExplainsEveryTimeAndKeepsTheMode) {
    model().chooseMode(Mode::showNotification);
    EXPECT_EQ(store.settings.blockedNotificationMode, Mode::showNotification);
    ASSERT_EQ(pendingQueries.size(), 1u);
    EXPECT_TRUE(alerts.shown.empty());  // nothing until the answer comes
    alerts.answer = 0;
    pendingQueries[0](false);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0], notificationsDisabledAlert(true));
    EXPECT_EQ(alerts.shown[0].messageText, "Desktop Notifications Cannot Be Shown");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Open Notification Settings", "Later"}));
    EXPECT_EQ(calls, std::vector<std::string>{"settings"});

    alerts.answer = 1;  // "Later"
    model().chooseMode(Mode::showNotification);
    pendingQueries[1](false);
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(store.settings.blockedNotificationMode, Mode::showNotification);

    model().chooseMode(Mode::showNotification);
    pendingQueries[2](true);  // a server answers: nothing to say
    model().chooseMode(Mode::sayAppName);  // other modes ask nothing
    EXPECT_EQ(pendingQueries.size(), 3u);
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(reloads, 4);
}

TEST_F(GeneralPreferencesModelTest, WithoutNotificationSettingsToOpenTheAlertOffersNone) {
    // Has to come before the first `model()` call, which hands the services over. With nothing to
    // open, the alert is left with a plain "OK".
    services.openNotificationSettings = nullptr;
    model().chooseMode(Mode::showNotification);
    pendingQueries[0](false);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0], notificationsDisabledAlert(false));
    EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(calls.empty());
}

// The completion is held by the test and outlives the model, so it must notice that the model is
// gone before it touches any of it.
TEST_F(GeneralPreferencesModelTest, AnAnswerAfterThePaneIsGoneShowsNothing) {
    model().chooseMode(Mode::showNotification);
    model_.reset();
    pendingQueries[0](false);
    EXPECT_TRUE(alerts.shown.empty());
}

// The first run starts from no state file at all; what the user chose then is what the next runs
// find, the notification timeout included (a timeout of 1 minute is what an old file's migration
// would have raised).
TEST_F(GeneralPreferencesModelTest, AChoiceOfTheFirstRunSurvivesTheNextStarts) {
    model().setTimeoutIndex(0);
    model().chooseFocusDuration(90);
    // Lets the pending save reach the state folder; the stores made below have nothing else to
    // read the choices from.
    time.drain();
    // One restart shows that the first run's file is read back. The second shows that the file a
    // restarted store writes itself still holds the same values.
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        QuorvelStore next(StoreEnvironment{
            .main = main,
            .saveQueue = main,
            .calendar = state.calendar,
            .notificationCenter = state.center,
            .fileSystem = files::RealFileSystem::shared(),
            .fileWriter = files::RealFileWriter::shared(),
            .stateFolder = state.folder.path(),
            .resourceFolder = std::nullopt,
            .seedPaths = {},
        });
        time.drain();
        EXPECT_EQ(next.settings.notificationTimeoutIndex, 0);
        EXPECT_EQ(next.settings.focusDurationMinutes, 90);
        next.save();
        time.drain();
    }
}

TEST_F(GeneralPreferencesModelTest, DurationsAndBillDayGoToTheStore) {
    model().chooseFocusDuration(90);
    model().chooseBypassDuration(0);  // no option has it
    EXPECT_EQ(store.settings.focusDurationMinutes, 90);
    EXPECT_EQ(store.settings.bypassDurationMinutes, 15);

    std::vector<std::int64_t> stored;
    // "4" is stored and "45" is not, so the store still holds 4 until the edit is finished; that
    // returns "31" as the text for the field and stores 31.
    for (const char* typed : {"4", "45"}) {
        model().billDayEdited(typed);
        stored.push_back(store.settings.billStartDay);
    }
    EXPECT_EQ(model().billDayFinished("45"), "31");
    stored.push_back(store.settings.billStartDay);
    EXPECT_EQ(stored, (std::vector<std::int64_t>{4, 4, 31}));
}

}  // namespace
}  // namespace quorvel::preferences
