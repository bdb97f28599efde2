/*
 * Drives the real widgets of the General pane as a user would, with clicks, keys and popup
 * choices, and checks what reaches the store and what the widgets then show. Children are looked
 * up by object name, and the pane is built at the first `pane()` or `child()` call, so a test
 * prepares settings and the shortcut's state before that. `newAnnouncements()` counts store
 * changes since it was last asked, which is how the tests tell a write from a mere reload.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "main/preferences/PreferencesTab.h"
#include "main/preferences/general/GeneralPreferencesPane.h"
#include "tests/main/preferences/support/PanePictures.h"
#include "tests/main/preferences/support/PaneStore.h"

namespace quorvel::preferences {
namespace {

using Mode = BlockedNotificationMode;

/// The pane over a real store in virtual time, with a shortcut whose state the test sets.
class GeneralPreferencesPaneTest : public ::testing::Test, protected test::PaneStore {
protected:
    // Sets only the two shortcut services. `hotkeyAvailability` reads `hotkey` at each call, and a
    // sync replaces it with `hotkeyAfterSync`, so a test picks the outcome of the next attempt in
    // advance.
    GeneralPreferencesPane& pane() {
        if (!pane_) {
            GeneralPaneServices services;
            services.hotkeyAvailability = [this] { return hotkey; };
            services.syncHotkeyWithSettings = [this] { hotkey = hotkeyAfterSync; };
            pane_ = std::make_unique<GeneralPreferencesPane>(store, alerts, services);
        }
        return *pane_;
    }

    template <typename T>
    T& child(const char* name) {
        return test::namedChild<T>(pane(), name);
    }

    HotkeyAvailability hotkey = HotkeyAvailability::available;
    HotkeyAvailability hotkeyAfterSync = HotkeyAvailability::available;
    // Destroyed before the two shortcut fields its callbacks read, and before the store in the
    // base class.
    std::unique_ptr<GeneralPreferencesPane> pane_;
};

// Filling the widgets from the store must not count as a user's change; if a widget's signal wrote
// the value back, the two reloads would already produce announcements.
TEST_F(GeneralPreferencesPaneTest, EachUserChangeReachesTheStoreAndReloadsWriteNothing) {
    pane().reloadFromStore();
    pane().reloadFromStore();
    EXPECT_EQ(newAnnouncements(), 0);

    // Qt emits `activated` only for a choice the user makes, not when code sets the index, so the
    // signal is sent by hand here.
    const auto activate = [](QComboBox& popup, const QString& title) { emit popup.activated(popup.findText(title)); };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool(const AppSettings&)> stored;
    };
    // The steps build on one another. "flash" turns the flashing off, and "say" then gives a mode
    // that keeps the slider enabled, without which it would not take the End key in "timeout". The
    // sound popup is disabled in that mode, but its signal is sent directly and so still arrives.
    const Step steps[] = {
        {"login", [&] { child<QCheckBox>("openAtLoginCheckbox").click(); }, [](auto& s) { return s.openAtLogin; }},
        {"speed", [&] { child<QCheckBox>("showSpeedCheckbox").click(); },
         [](auto& s) { return !s.showSpeedInMenuBar; }},
        {"hotkey", [&] { child<QCheckBox>("globalHotkeyCheckbox").click(); },
         [](auto& s) { return !s.globalHotkeyEnabled; }},
        {"flash", [&] { child<QCheckBox>("flashIconCheckbox").click(); }, [](auto& s) { return !s.flashMenuBarIcon; }},
        {"say", [&] { child<QRadioButton>("radioSay").click(); },
         [](auto& s) { return s.blockedNotificationMode == Mode::sayAppName; }},
        {"timeout", [&] { QTest::keyClick(&child<QSlider>("timeoutSlider"), Qt::Key_End); },
         [](auto& s) { return s.notificationTimeoutIndex == 7; }},
        // The menu shows the sound theme's name; the stored value stays the key.
        {"sound", [&] { activate(child<QComboBox>("soundPopup"), "Bell"); },
         [](auto& s) { return s.notificationSoundName == "Glass"; }},
        {"none", [&] { child<QRadioButton>("radioNone").click(); },
         [](auto& s) { return s.blockedNotificationMode == Mode::none; }},
        {"focus", [&] { activate(child<QComboBox>("focusDurationPopup"), "90 min"); },
         [](auto& s) { return s.focusDurationMinutes == 90; }},
        {"bypass", [&] { activate(child<QComboBox>("bypassDurationPopup"), "5 min"); },
         [](auto& s) { return s.bypassDurationMinutes == 5; }},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_TRUE(step.stored(store.settings)) << step.what;
        EXPECT_GE(newAnnouncements(), 1) << step.what;
    }
    EXPECT_EQ(child<QLabel>("timeoutExplainLabel").text(),
              "A blocked application will only be signalled once per session");
}

TEST_F(GeneralPreferencesPaneTest, SignalControlsEnableAsTheUserSwitchesThem) {
    // Done before the pane exists, so it opens with both signals off and the timeout and sound
    // controls disabled.
    store.updateSettings([](AppSettings& s) {
        s.flashMenuBarIcon = false;
        s.blockedNotificationMode = Mode::none;
    });
    auto& slider = child<QSlider>("timeoutSlider");
    auto& sounds = child<QComboBox>("soundPopup");
    EXPECT_FALSE(slider.isEnabled());
    EXPECT_FALSE(sounds.isEnabled());

    child<QCheckBox>("flashIconCheckbox").click();
    EXPECT_TRUE(slider.isEnabled());
    child<QCheckBox>("flashIconCheckbox").click();
    EXPECT_FALSE(slider.isEnabled());
    child<QRadioButton>("radioSound").click();
    EXPECT_TRUE(slider.isEnabled());
    EXPECT_TRUE(sounds.isEnabled());
    EXPECT_EQ(sounds.currentText(), "Instant Message");
    // The visible text is the theme's name, while the item's data carries the key that is stored.
    EXPECT_EQ(sounds.currentData().toString(), "Ping");
    child<QRadioButton>("radioNotify").click();
    EXPECT_FALSE(sounds.isEnabled());
}

// Follows one edit through both stages: "4" is stored, "45" stays in the field but leaves 4 in the
// store, and Return settles text and store on 31. Emptying the field and pressing Return gives 1.
TEST_F(GeneralPreferencesPaneTest, TheBillDayIsStoredWhileTypingAndSettledWhenEditingEnds) {
    auto& field = child<QLineEdit>("billDayField");
    field.selectAll();
    QTest::keyClicks(&field, "4");
    EXPECT_EQ(store.settings.billStartDay, 4);
    QTest::keyClicks(&field, "5");
    EXPECT_EQ(store.settings.billStartDay, 4);
    EXPECT_EQ(field.text(), "45");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.text(), "31");
    EXPECT_EQ(store.settings.billStartDay, 31);
    // Discards the announcements counted so far, so that the next count covers the repeated signal
    // alone.
    newAnnouncements();
    emit field.editingFinished();  // focus leaves after Return: nothing left to settle
    EXPECT_EQ(newAnnouncements(), 0);

    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.text(), "1");
    EXPECT_EQ(store.settings.billStartDay, 1);
}

TEST_F(GeneralPreferencesPaneTest, AnUnusableShortcutIsShownAsSuch) {
    hotkey = HotkeyAvailability::notPossibleOnSession;
    auto& box = child<QCheckBox>("globalHotkeyCheckbox");
    auto& note = child<QLabel>("hotkeyNoteLabel");
    EXPECT_EQ(box.text(), "Global toggle hotkey (Ctrl+Alt+T)");
    EXPECT_FALSE(box.isEnabled());
    // `isVisibleTo` tells whether the note would show with the pane, so the pane itself need not
    // be on screen.
    EXPECT_TRUE(note.isVisibleTo(&pane()));
    EXPECT_EQ(note.text(), "Unavailable: global shortcuts need an X11 session");

    // Taken by another program: the user may switch it off and on to try again.
    hotkey = HotkeyAvailability::heldByAnotherProgram;
    // Changing `hotkey` alone tells the pane nothing; it asks for the state again when it reloads.
    pane().reloadFromStore();
    EXPECT_TRUE(box.isEnabled());
    // The first click switches the setting off, and with it the reason for a note. The second
    // switches it on again, and this time the sync finds the shortcut free, so the note stays
    // hidden.
    hotkeyAfterSync = HotkeyAvailability::off;
    box.click();
    EXPECT_FALSE(note.isVisibleTo(&pane()));
    hotkeyAfterSync = HotkeyAvailability::available;
    box.click();
    EXPECT_TRUE(store.settings.globalHotkeyEnabled);
    EXPECT_FALSE(note.isVisibleTo(&pane()));
}

TEST_F(GeneralPreferencesPaneTest, FitsItsPageAndSavesPictures) {
    hotkey = HotkeyAvailability::heldByAnotherProgram;  // the tallest form, with the shortcut's note
    const QSize page = contentSize(PreferencesTab::general);
    const QSize needed = test::neededSize(pane(), page.width());
    EXPECT_LE(needed.width(), page.width());
    EXPECT_LE(needed.height(), page.height());
    EXPECT_TRUE(test::savePanePictures(pane(), page, "general-pane"));
}

}  // namespace
}  // namespace quorvel::preferences
