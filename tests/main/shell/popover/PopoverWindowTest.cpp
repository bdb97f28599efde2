/*
 * Drives the real popover widget with simulated clicks and keys, and checks both what it shows and
 * what it asks of its surroundings. The fixture replaces the engines with lambdas that count calls
 * or keep callbacks, and an alert presenter that records instead of opening a dialog. Store
 * changes reach the widget through queues in virtual time, so a test drains them before it looks
 * at the popover. Where a test writes store fields directly, it calls refreshUI instead. Filtering
 * is off when a test begins, so the popover opens collapsed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <stdexcept>

#include "main/engines/AlertPresenter.h"
#include "main/shell/popover/AppIconCache.h"
#include "main/shell/popover/ApplicationList.h"
#include "main/shell/popover/PillToggleSwitch.h"
#include "main/shell/popover/PopoverWindow.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

using Status = engines::FirewallEnforcementStatus;

struct RecordingAlerts final : engines::AlertPresenter {
    std::vector<engines::Alert> shown;
    // Returns at once, so a test does not stop in a modal loop waiting for an answer.
    std::size_t runModal(const engines::Alert& alert) override {
        shown.push_back(alert);
        return 0;
    }
};

/// Counts the key presses that reach a widget past the popover's own keys.
struct KeySpy final : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        // False lets the event go on to the widget, so the spy counts without changing what the
        // key does.
        return false;
    }
};

/// The popover over a real store in virtual time, with the engines and windows stood in for.
class PopoverWindowTest : public ::testing::Test {
protected:
    test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
    // The loader returns an empty index, so results do not depend on the applications installed on
    // the machine.
    AppIconCache icons{main, time.makeQueue(), [] { return DesktopEntryIndex{}; }};

    // The popover reads this through a lambda, so a test can change the status at any point and
    // the next query sees it.
    Status status = Status::activeHelperDaemon();
    int suspendToggles = 0;
    int closes = 0;
    // Requests are kept unanswered. The test calls the stored callbacks itself and so picks the
    // result and the moment of each answer.
    std::vector<PopoverEngines::AuthorizationDone> authorizations;
    RecordingAlerts alerts;
    std::vector<preferences::PreferencesTab> preferencesOpened;

    // Declared last, so it is destroyed first: it holds references to the members above, and its
    // lambdas write to them.
    PopoverWindow popover{{
        .store = store,
        .center = state.center,
        .icons = icons,
        .engines = {.firewallStatus = [this] { return status; },
                    .requestAuthorization =
                        [this](PopoverEngines::AuthorizationDone done) { authorizations.push_back(std::move(done)); },
                    .toggleSchedulerSuspend = [this] { ++suspendToggles; },
                    .alerts = &alerts},
        .didClose = [this] { ++closes; },
    }};

    void SetUp() override {
        // A later setActions call replaces the whole set, not just the fields it names. A test
        // that passes only quit or openAbout no longer has openPreferences.
        popover.setActions({.openPreferences = [this](preferences::PreferencesTab tab) { preferencesOpened.push_back(tab); }});
    }
    void setFiltering(bool on) {
        store.setFilteringEnabled(on, false, false);
        time.drain();
    }
    void open() { popover.showAt(QRect(200, 0, 24, 24)); }
    PillToggleSwitch& toggle() { return *popover.findChild<PillToggleSwitch*>(); }
    QToolButton& clock() {
        for (auto* button : popover.findChildren<QToolButton*>()) {
            if (button->accessibleName().startsWith("Schedule")) return *button;
        }
        throw std::runtime_error("no clock");
    }
    // Relies on the banner's button being the QPushButton that findChild returns. Another one
    // added to the popover could be picked instead.
    QPushButton& bannerButton() { return *popover.findChild<QPushButton*>(); }
    QWidget& searchRow() { return *popover.applicationList().searchRow(); }
};

TEST_F(PopoverWindowTest, TheSwitchChangesTheStoreAndASuspendedSessionShowsOffCollapsed) {
    open();
    // At least as wide as drawn, and as wide as the list's header line needs; never narrower.
    const int width = popover.width();
    EXPECT_GE(width, 336);
    EXPECT_EQ(popover.height(), 96);
    QTest::mouseClick(&toggle(), Qt::LeftButton);
    // The click only starts the change. The store's work runs on queues, and without this drain
    // the popover would still show the old state.
    time.drain();
    EXPECT_TRUE(store.isFilteringEnabled);
    EXPECT_TRUE(toggle().isOn());
    EXPECT_EQ(popover.size(), QSize(width, 530));

    store.setSessionSuspended(true);
    time.drain();
    // The suspended session leaves the stored setting on. Only what is shown goes off, so the
    // toggle and the store differ on purpose here.
    EXPECT_TRUE(store.isFilteringEnabled);
    EXPECT_FALSE(toggle().isOn());
    EXPECT_EQ(popover.size(), QSize(width, 96));
}

TEST_F(PopoverWindowTest, CtrlFTogglesTheSearchRowAndEscapeClosesItBeforeThePopover) {
    setFiltering(true);
    open();
    QTest::keyClick(&popover, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(popover.applicationList().isSearchVisible());
    // isVisibleTo asks whether the row would show if the popover does, so it reports the row's own
    // hidden state apart from that of the window.
    EXPECT_TRUE(searchRow().isVisibleTo(&popover));
    EXPECT_EQ(searchRow().height(), 26);
    QTest::keyClick(&popover, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(popover.applicationList().isSearchVisible());
    EXPECT_FALSE(searchRow().isVisibleTo(&popover));
    // An extra Shift makes it a different key, so the closed search row must stay closed.
    QTest::keyClick(&popover, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(popover.applicationList().isSearchVisible());

    QTest::keyClick(&popover, Qt::Key_F, Qt::ControlModifier);
    // Escape works in two steps: the first press closes the search row and leaves the popover
    // open, and the second closes the popover. That is why only one close is counted.
    QTest::keyClick(&popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.applicationList().isSearchVisible());
    EXPECT_TRUE(popover.isVisible());
    QTest::keyClick(&popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(closes, 1);
}

TEST_F(PopoverWindowTest, ALetterJumpsInTheListOnlyWhileFiltering) {
    open();
    toggle().setFocus();
    KeySpy spy;
    // Qt runs the filter installed last on an object first, so a press the spy misses was taken
    // before it reached the toggle's own filters.
    toggle().installEventFilter(&spy);
    QTest::keyClick(&toggle(), Qt::Key_X, Qt::NoModifier);
    EXPECT_EQ(spy.presses, 1) << "with filtering off the letter goes on to the focused control";
    setFiltering(true);
    QTest::keyClick(&toggle(), Qt::Key_X, Qt::NoModifier);
    EXPECT_EQ(spy.presses, 1) << "while filtering the list takes the letter";
    popover.hide();
    // QTest delivers the key straight to the hidden toggle. The count rises from 1 to 2 although
    // filtering is still on, so being open is a second condition for the jump.
    QTest::keyClick(&toggle(), Qt::Key_X, Qt::NoModifier);
    EXPECT_EQ(spy.presses, 2) << "a closed popover takes no keys";
}

TEST_F(PopoverWindowTest, CtrlCommaAndAltClickOnTheClockOpenThePreferences) {
    open();
    QTest::keyClick(&popover, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_FALSE(popover.isVisible());

    // An idle scheduler makes the clock button visible. The popover was closed by the shortcut
    // above, so it has to be opened again before the clicks.
    store.applySchedulerState(SchedulerButtonState::idle("Tue 9:00 AM"), std::nullopt);
    time.drain();
    open();
    ASSERT_TRUE(clock().isVisible());
    QTest::mouseClick(&clock(), Qt::LeftButton);
    EXPECT_EQ(suspendToggles, 1);
    EXPECT_TRUE(popover.isVisible());
    // With Alt held the click must not also suspend the scheduler, so the count stays at 1.
    QTest::mouseClick(&clock(), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(suspendToggles, 1);
    EXPECT_FALSE(popover.isVisible());
    // The order shows which control led where: Ctrl+comma opened the general tab, and the
    // Alt-click opened the scheduler tab.
    EXPECT_EQ(preferencesOpened, (std::vector{preferences::PreferencesTab::general, preferences::PreferencesTab::scheduler}));
}

TEST_F(PopoverWindowTest, CtrlQQuitsAsTheGearMenuSays) {
    int quits = 0;
    popover.setActions({.quit = [&] { ++quits; }});
    open();
    // The key goes to the toggle, a child of the popover, to show that the shortcut works wherever
    // the focus is on that control and not only on the window itself.
    QTest::keyClick(&toggle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(popover.isVisible());
}

TEST_F(PopoverWindowTest, WithoutATrayEscapeAndCtrlWCloseTheWindowAsTheyCloseThePopover) {
    const std::pair<const char*, QKeyCombination> closers[] = {{"Escape", QKeyCombination(Qt::Key_Escape)},
                                                               {"Ctrl+W", Qt::CTRL | Qt::Key_W}};
    for (const bool asWindow : {true, false}) {
        for (const auto& [name, key] : closers) {
            // The previous key closed the popover, so it is shown again in every round. Two modes
            // times two keys give the 4 closes counted at the end, one per round.
            asWindow ? popover.showAsWindow() : open();
            ASSERT_EQ(popover.isWindowMode(), asWindow);
            QTest::keyClick(&toggle(), key.key(), key.keyboardModifiers());
            EXPECT_FALSE(popover.isVisible()) << name << (asWindow ? " in the window" : " in the popover");
        }
    }
    EXPECT_EQ(closes, 4);
}

TEST_F(PopoverWindowTest, AuthorizeRefreshesAndShowsOnlyAFailureWithAMessage) {
    status = Status::monitoringOnly();
    setFiltering(true);
    open();
    ASSERT_EQ(bannerButton().text(), "Authorize");
    // Three clicks queue three separate requests, one for each kind of answer tested below. None
    // is answered yet, so a waiting request must not block the button.
    QTest::mouseClick(&bannerButton(), Qt::LeftButton);
    QTest::mouseClick(&bannerButton(), Qt::LeftButton);
    QTest::mouseClick(&bannerButton(), Qt::LeftButton);
    ASSERT_EQ(authorizations.size(), 3u);
    // Changed before the answer arrives: the callback makes the popover read the status again, and
    // the new status has no banner.
    status = Status::activeHelperDaemon();
    authorizations[0](true, std::nullopt);
    EXPECT_FALSE(popover.presentation().banner);
    // A failure without any message text stays silent. The check after it also covers the
    // successful answer above.
    authorizations[1](false, std::string());
    EXPECT_TRUE(alerts.shown.empty());
    authorizations[2](false, std::string("Authentication was dismissed."));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].style, engines::Alert::Style::warning);
    EXPECT_EQ(alerts.shown[0].messageText, "Filter Service Authorization");
    EXPECT_EQ(alerts.shown[0].informativeText, "Authentication was dismissed.");
}

TEST_F(PopoverWindowTest, TheGearMenuRunsTheWindowsThatExistAndClosesThePopoverFirst) {
    // Starts as true so that the test fails both when the action does not run and when it runs
    // with the popover still open.
    bool aboutWasOpenWhileShown = true;
    popover.setActions({.openAbout = [&] { aboutWasOpenWhileShown = popover.isVisible(); }});
    open();
    // The caller owns the returned menu, so the test deletes it through the unique_ptr.
    std::unique_ptr<QMenu> menu(popover.makeActionMenu());
    QStringList titles;
    QAction* about = nullptr;
    for (QAction* action : menu->actions()) {
        titles << action->text() + (action->isEnabled() ? "" : " (off)");
        if (action->text() == "About Quorvel...") about = action;
    }
    // Only openAbout is set, so entries that need another action are off, while sorting stays
    // enabled without one. The empty titles are separators, and "&&" is how Qt writes a literal
    // ampersand.
    EXPECT_EQ(titles, (QStringList{"About Quorvel...", "Check for Updates... (off)", "Settings... (off)",
                                   "Usage Analytics && Export... (off)", "Sort apps by", "",
                                   "User Manual && Support... (off)", "", "Quit (off)"}));
    ASSERT_TRUE(about);
    about->trigger();
    EXPECT_FALSE(aboutWasOpenWhileShown);
    EXPECT_FALSE(popover.isVisible());
}

TEST_F(PopoverWindowTest, NamesShowAsWrittenInLabelsAndMenus) {
    TrafficProfile evil = store.profiles.front();
    // The name holds both things Qt could interpret: tags, which a label may render as rich text,
    // and an ampersand, which buttons and menus take as a shortcut mark.
    evil.name = "<b>R&D</b>";
    store.profiles = {evil};
    store.settings.profileSwitchMode = ProfileSwitchMode::automatic;
    popover.refreshUI();
    QLabel* label = nullptr;
    for (auto* candidate : popover.findChildren<QLabel*>()) {
        if (candidate->text() == "<b>R&D</b>") label = candidate;
    }
    ASSERT_TRUE(label);
    // text() returns the raw string whatever the format, so finding the label proves little. With
    // the default format Qt could detect the tags and draw bold text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    store.settings.profileSwitchMode = ProfileSwitchMode::manual;
    popover.refreshUI();
    QToolButton* menuButton = nullptr;
    for (auto* button : popover.findChildren<QToolButton*>()) {
        if (button->menu()) menuButton = button;
    }
    ASSERT_TRUE(menuButton);
    // The button and its menu need the ampersand doubled, unlike the plain text label above, but
    // the tags stay as they are.
    EXPECT_EQ(menuButton->text(), "<b>R&&D</b>");
    ASSERT_EQ(menuButton->menu()->actions().size(), 1);
    EXPECT_EQ(menuButton->menu()->actions()[0]->text(), "<b>R&&D</b>");
    // The copy kept the id of the store's first profile, so the only entry is also the active one
    // and carries the check mark.
    EXPECT_TRUE(menuButton->menu()->actions()[0]->isChecked());
}

}  // namespace
}  // namespace quorvel::shell
