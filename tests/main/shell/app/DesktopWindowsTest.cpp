/*
 * Drives the desktop program's windows through the actions handed to the popover, then checks what
 * is visible, what reached the store and how often a quit was asked for. A fixture builds the
 * windows over a store on virtual-time queues and replaces the outside services with fakes or
 * fixed answers. Windows are mostly found by scanning the top-level widgets, a list shared by the
 * whole process, so a window left visible by one step can influence a later search. A QApplication
 * must exist before these tests run.
 */
#include "main/shell/app/DesktopWindows.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <functional>

#include "main/preferences/advanced/AdvancedPreferencesPane.h"
#include "main/preferences/general/GeneralPreferencesModel.h"
#include "main/preferences/general/GeneralPreferencesPane.h"
#include "main/preferences/profiles/ProfilesPreferencesPane.h"
#include "main/preferences/scheduler/SchedulerPreferencesPane.h"
#include "main/preferences/window/PreferencesWindow.h"
#include "main/shell/about/AboutWindow.h"
#include "main/shell/about/HelpWindow.h"
#include "main/shell/popover/AppIconCache.h"
#include "main/shell/system/GlobalHotkeyManager.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/main/shell/update/UpdateFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

using preferences::HotkeyAvailability;
using preferences::PreferencesTab;

// Searches the whole application and not the controller, so it proves a window is really visible.
// A subclass of Window matches too, and a window that exists but is hidden does not count.
template <typename Window>
bool shown() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<Window*>(widget) && widget->isVisible()) return true;
    return false;
}

/// The windows of a program on virtual time, with recorders for what they reach beyond the store.
struct WindowsOnQueue {
    // Members are built in this order and destroyed in reverse: the queues come from the clock,
    // the store and icons take queues, and the windows refer to everything above them. Keep the
    // clock first and the windows last.
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    // The empty desktop index keeps icon lookup independent of the applications installed on the
    // machine running the test.
    AppIconCache icons{main, time.makeQueue(), [] { return DesktopEntryIndex{}; }};
    ScriptedAlerts alerts;
    RecordingOpener links;
    std::vector<bool> updateChecks;
    // The update callback captures this, and other entries refer to sibling members, so a fixture
    // must stay where it was built and not be copied. The notification query answers true at once,
    // inside the call, without waiting for a queue.
    DesktopWindows windows{{
        .main = main,
        .store = state.store,
        .center = state.center,
        .calendar = state.calendar,
        .alerts = alerts,
        .links = links,
        .icons = icons,
        .firewall = [] { return nullptr; },
        .checkForUpdates = [this](bool userInitiated) { updateChecks.push_back(userInitiated); },
        .syncHotkey = [] { return HotkeyState::heldByAnotherProgram; },
        .hotkeyState = [] { return HotkeyState::heldByAnotherProgram; },
        .playSound = [](const std::string&) {},
        .queryNotificationServer = [](std::function<void(bool)> done) { done(true); },
    }};
};

// Every window the popover's menu names opens from its action, and the preferences get the real panes.
TEST(DesktopWindows, ThePopoversEntriesOpenTheirWindowsWithTheRealPanes) {
    WindowsOnQueue program;
    auto& windows = program.windows;
    int quits = 0;
    const PopoverActions actions = windows.popoverActions([&] { ++quits; });

    actions.openAbout();
    actions.openHelp();
    actions.checkForUpdates();
    actions.quit();
    EXPECT_TRUE(shown<AboutWindow>());
    EXPECT_TRUE(shown<HelpWindow>());
    // One element that is true means exactly one check was asked for, and that it was marked as
    // started by the user.
    EXPECT_EQ(program.updateChecks, std::vector<bool>{true});
    EXPECT_EQ(quits, 1);

    actions.openPreferences(PreferencesTab::scheduler);
    ASSERT_NE(windows.preferences(), nullptr);
    auto& window = windows.preferences()->window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.currentTab(), PreferencesTab::scheduler);
    // The pointer form of the cast gives null for a pane of another type, so a placeholder here
    // fails the check without throwing.
    EXPECT_NE(dynamic_cast<preferences::GeneralPreferencesPane*>(&window.pane(PreferencesTab::general)), nullptr);
    EXPECT_NE(dynamic_cast<preferences::ProfilesPreferencesPane*>(&window.pane(PreferencesTab::profiles)), nullptr);
    EXPECT_NE(dynamic_cast<preferences::SchedulerPreferencesPane*>(&window.pane(PreferencesTab::scheduler)), nullptr);
    // Without the filter controller there is nothing to drive on that page.
    EXPECT_NE(dynamic_cast<preferences::PlaceholderPane*>(&window.pane(PreferencesTab::advanced)), nullptr);
    // The reference taken from the first opening is reused, so this shows that a second request
    // switches the tab of the same window.
    actions.openPreferences(PreferencesTab::general);
    EXPECT_EQ(window.currentTab(), PreferencesTab::general);
}

// The Scheduler page's edits reach the store however the page is left: its tool-bar item clicked
// again, and the program quitting with the page shown.
TEST(DesktopWindows, TheSchedulersDraftIsWrittenOnReselectAndAtQuit) {
    WindowsOnQueue program;
    const PopoverActions actions = program.windows.popoverActions([] {});
    actions.openPreferences(PreferencesTab::scheduler);
    auto& window = program.windows.preferences()->window();
    auto& pane = dynamic_cast<preferences::SchedulerPreferencesPane&>(window.pane(PreferencesTab::scheduler));

    pane.addButtonClicked();
    // The scheduler tab is already current, so triggering its action is a reselect and not a
    // change of page.
    window.tabAction(PreferencesTab::scheduler)->trigger();
    EXPECT_EQ(program.state.store.schedules.size(), 1u);
    EXPECT_EQ(pane.draft().schedules(), program.state.store.schedules);

    // The second row is added with the page still shown and no tab clicked, so only
    // commitPendingEdits can bring the store from one schedule to two.
    pane.addButtonClicked();
    program.windows.commitPendingEdits();
    EXPECT_EQ(program.state.store.schedules.size(), 2u);
}

/// The window that `open` shows: the one shown afterwards that was not before.
QWidget* opened(const std::function<void()>& open) {
    // Only visible windows are noted, so a hidden window that is shown again counts as opened. One
    // that was already visible gives null, which is why the callers close a window before opening
    // it again.
    QWidgetList before;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) before << widget;
    open();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && !before.contains(widget)) return widget;
    return nullptr;
}

// Escape and Ctrl+W close each window as its close button would; Ctrl+Q quits from any of them.
TEST(DesktopWindows, EscapeAndCtrlWCloseEveryWindowAndCtrlQQuitsFromEach) {
    WindowsOnQueue program;
    int quits = 0;
    const PopoverActions actions = program.windows.popoverActions([&] { ++quits; });
    // Opening the preferences needs a tab, so a lambda fixes one and gives it the same
    // argument-free form as the others.
    const std::pair<const char*, std::function<void()>> windows[] = {
        {"About", actions.openAbout},
        {"Manual", actions.openHelp},
        {"Usage Analytics", actions.openAnalytics},
        {"Preferences", [&] { actions.openPreferences(PreferencesTab::profiles); }},
    };
    const std::pair<const char*, QKeyCombination> closers[] = {{"Escape", QKeyCombination(Qt::Key_Escape)},
                                                               {"Ctrl+W", Qt::CTRL | Qt::Key_W}};
    for (const auto& [name, open] : windows) {
        for (const auto& [keyName, key] : closers) {
            QWidget* window = opened(open);
            ASSERT_NE(window, nullptr) << name;
            window->activateWindow();
            // Keyboard shortcuts are matched against the active window, so a key sent before
            // activation could go unanswered.
            ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << name;
            // A window in which no child has taken focus reports none; the key then goes to the
            // window itself.
            QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
            QTest::keyClick(focus, key.key(), key.keyboardModifiers());
            // The pointer is read after the close, so closing must hide the window and not delete
            // it on the spot.
            EXPECT_FALSE(window->isVisible()) << name << " stays open on " << keyName;
        }
        // The counter runs on across the windows, so each is compared with its own starting value:
        // the second window, for example, expects to go from 1 to 2.
        const int before = quits;
        QWidget* window = opened(open);
        ASSERT_NE(window, nullptr) << name;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << name;
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, before + 1) << "Ctrl+Q in " << name;
        // The quit callback here only counts, so the window may still be open and is closed by
        // hand.
        window->close();
    }
}

TEST(DesktopWindows, TheShortcutsStateReachesThePaneAsItsAvailability) {
    // Pairs each shortcut state with the value the preferences show for it. The names differ in
    // places: registered becomes available, and notPossible becomes notPossibleOnSession.
    const std::pair<HotkeyState, HotkeyAvailability> cases[] = {
        {HotkeyState::off, HotkeyAvailability::off},
        {HotkeyState::registered, HotkeyAvailability::available},
        {HotkeyState::heldByAnotherProgram, HotkeyAvailability::heldByAnotherProgram},
        {HotkeyState::notPossible, HotkeyAvailability::notPossibleOnSession},
    };
    for (const auto& [state, availability] : cases) EXPECT_EQ(DesktopWindows::availability(state), availability);
}

}  // namespace
}  // namespace quorvel::shell
