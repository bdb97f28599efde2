/*
 * Checks that the global shortcut is held while its setting is on and that a press toggles
 * filtering. The first tests run GlobalHotkeyManager on a fake shortcut that counts grabs and
 * releases, with a store on virtual-time queues; the last two use a real key grab on a private X
 * display. Tests change the setting, then call syncWithSettings to bring the grab in line. A press
 * only queues the toggle, so the queue must be drained before the effect shows.
 */
#include "main/shell/system/GlobalHotkeyManager.h"

#include <gtest/gtest.h>

#include "main/shell/system/QtX11Hotkey.h"
#include "platform/hotkey/X11KeyGrab.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"
#include "tests/support/VirtualXDisplay.h"

namespace quorvel::shell {
namespace {

/// A shortcut that answers grabs with `next` and lets the test press it.
class FakeHotkey final : public hotkey::GlobalHotkey {
public:
    // The handler is kept only when the grab succeeds, so a refused grab leaves nothing to press.
    // `this->` is needed because the parameter hides the member.
    hotkey::GrabResult grab(std::function<void()> pressed) override {
        ++grabs;
        if (next == hotkey::GrabResult::grabbed) this->pressed = std::move(pressed);
        return next;
    }
    // Clearing the handler means that a set `pressed` after a later grab proves a new handler was
    // handed over.
    void release() override {
        ++releases;
        pressed = nullptr;
    }
    hotkey::GrabResult next = hotkey::GrabResult::grabbed;
    std::function<void()> pressed;
    int grabs = 0;
    int releases = 0;
};

// The shortcut belongs to the test and is held by reference, so it must be declared before the
// Fixture and outlive it. The manager comes last because it is built from the queue and store
// above it.
struct Fixture {
    explicit Fixture(hotkey::GlobalHotkey& key)
        : main(time.makeQueue()), save(time.makeQueue()), state(main, save),
          manager(main, state.store, key, [this](const std::string& line) { log.push_back(line); }) {}
    void setEnabled(bool on) {
        state.store.updateSettings([on](AppSettings& s) { s.globalHotkeyEnabled = on; });
        // Runs whatever the change queued before the test goes on.
        time.drain();
    }

    test::VirtualTime time;
    dispatch::Queue& main;
    dispatch::Queue& save;
    test::StoreOnQueue state;
    std::vector<std::string> log;
    GlobalHotkeyManager manager;
};

TEST(GlobalHotkeyManager, ExistsExactlyWhileTheSettingIsOnAndRegistersOnce) {
    FakeHotkey key;
    Fixture f(key);
    // The setting is on in a new store, so it has to be switched off to test a launch without the
    // shortcut.
    f.setEnabled(false);
    f.manager.syncWithSettings();
    f.manager.unregisterHotkey();
    // Neither count can be negative, so a sum of 0 means that both are 0.
    EXPECT_EQ(key.grabs + key.releases, 0) << "off at launch: nothing registered, nothing to give back";
    EXPECT_EQ(f.manager.state(), HotkeyState::off);

    f.setEnabled(true);
    f.manager.syncWithSettings();
    // Registering while the key is already held must not grab again, so the count stays at 1 after
    // three calls.
    f.manager.registerHotkey();
    f.manager.syncWithSettings();
    EXPECT_EQ(key.grabs, 1);
    EXPECT_EQ(f.manager.state(), HotkeyState::registered);

    f.setEnabled(false);
    f.manager.syncWithSettings();
    EXPECT_EQ(key.releases, 1);
    EXPECT_EQ(f.manager.state(), HotkeyState::off);
    f.setEnabled(true);
    f.manager.syncWithSettings();
    EXPECT_EQ(key.grabs, 2);
    ASSERT_TRUE(key.pressed);
}

TEST(GlobalHotkeyManager, APressTogglesFilteringOneTurnLaterAsARememberedManualAction) {
    FakeHotkey key;
    Fixture f(key);
    f.manager.syncWithSettings();
    ASSERT_TRUE(key.pressed);
    const bool before = f.state.store.isFilteringEnabled;

    key.pressed();
    EXPECT_EQ(f.state.store.isFilteringEnabled, before) << "not in the key handler itself";
    f.time.drain();
    EXPECT_EQ(f.state.store.isFilteringEnabled, !before);
    // `at` throws when the current network has no entry, so this also checks that the press stored
    // one.
    EXPECT_EQ(f.state.store.settings.rememberedNetworkStates.at(f.state.store.currentNetworkKey), !before);

    key.pressed();
    f.time.drain();
    EXPECT_EQ(f.state.store.isFilteringEnabled, before);
}

TEST(GlobalHotkeyManager, AFailedRegistrationSaysWhyLogsATakenKeyOnceAndIsRetried) {
    FakeHotkey key;
    Fixture f(key);
    key.next = hotkey::GrabResult::heldByAnotherProgram;
    f.manager.syncWithSettings();
    // The second sync tries again, giving two grabs, but the same refusal adds no second log line.
    f.manager.syncWithSettings();
    EXPECT_EQ(f.manager.state(), HotkeyState::heldByAnotherProgram);
    EXPECT_EQ(key.grabs, 2);
    EXPECT_EQ(f.log.size(), 1u);

    f.manager.unregisterHotkey();
    EXPECT_EQ(key.releases, 0) << "nothing was held";

    key.next = hotkey::GrabResult::notPossible;
    f.manager.syncWithSettings();
    EXPECT_EQ(f.manager.state(), HotkeyState::notPossible);
    EXPECT_EQ(f.log.size(), 1u) << "a session without global shortcuts is not worth a line";

    key.next = hotkey::GrabResult::grabbed;
    f.manager.syncWithSettings();
    EXPECT_EQ(f.manager.state(), HotkeyState::registered);
}

TEST(GlobalHotkeyManager, OnTheTestsOffscreenDisplayThereIsNoShortcut) {
    QtX11Hotkey key;
    Fixture f(key);
    f.manager.syncWithSettings();
    EXPECT_EQ(f.manager.state(), HotkeyState::notPossible);
    EXPECT_TRUE(f.log.empty());
}

// The real key grab on a private X server, keys typed through XTest.
class GlobalHotkeyOnXTest : public test::XDisplayTest {};

TEST_F(GlobalHotkeyOnXTest, CtrlAltTTogglesFiltering) {
    hotkey::X11KeyGrab key(app->get());
    Fixture f(key);
    // Three steps are needed: type the keys as one client, pass the events that reach the other
    // client to its grab, then run the queued toggle. Without the drain the filtering state would
    // not change yet.
    const auto pressAndRun = [&] {
        keyboard->typeChord({XK_Control_L, XK_Alt_L, XK_t});
        app->deliverUntilQuiet([&](const xcb_generic_event_t* e) { key.handleEvent(e); });
        f.time.drain();
    };

    f.manager.syncWithSettings();
    ASSERT_EQ(f.manager.state(), HotkeyState::registered);
    const bool before = f.state.store.isFilteringEnabled;
    pressAndRun();
    EXPECT_EQ(f.state.store.isFilteringEnabled, !before);
    pressAndRun();
    EXPECT_EQ(f.state.store.isFilteringEnabled, before);

    f.setEnabled(false);
    f.manager.syncWithSettings();
    pressAndRun();
    EXPECT_EQ(f.state.store.isFilteringEnabled, before) << "setting off";
}

TEST_F(GlobalHotkeyOnXTest, CtrlAltTHeldByAnotherClientIsReportedUnavailable) {
    // X gives a key combination to one client at a time, so the two grabs must use different
    // connections. This one stays alive to the end of the test and keeps the key taken.
    hotkey::X11KeyGrab desktopGrab(keyboard->get());
    ASSERT_EQ(desktopGrab.grab([] {}), hotkey::GrabResult::grabbed);
    hotkey::X11KeyGrab key(app->get());
    Fixture f(key);

    f.manager.syncWithSettings();
    EXPECT_EQ(f.manager.state(), HotkeyState::heldByAnotherProgram);
    EXPECT_EQ(f.log.size(), 1u);
}

}  // namespace
}  // namespace quorvel::shell
