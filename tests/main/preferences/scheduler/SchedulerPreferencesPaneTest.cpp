/*
 * Drives the whole scheduler pane with mouse, key and combo box events and checks what reaches its
 * draft, the store and the scheduler. Gestures on the grid and choices in the popover change the
 * draft; commitPendingEdits or the enable switch hands it to the store, and reloading from the
 * store throws it away. The store works on queues in virtual time, so a test drains them after a
 * commit before it compares the stored state. Alerts and questions are callbacks that the fixture
 * records and answers, so no dialog opens.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "main/preferences/PreferencesTab.h"
#include "main/preferences/scheduler/SchedulerPreferencesPane.h"
#include "tests/main/preferences/scheduler/ScheduleFixtures.h"
#include "tests/main/shell/popover/ViewPictures.h"
#include "tests/main/shell/support/Pictures.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::preferences {
namespace {

using test::window;

// Does no scheduling and only counts the requests, so that a test can tell whether and how often
// the store asked for an evaluation.
struct CountingScheduler final : StoreScheduler {
    int evaluations = 0;
    void evaluateNow() override { ++evaluations; }
};

TrafficProfile profile(const char* name, const char* color) {
    TrafficProfile p;
    p.id = Uuid::random();
    p.name = name;
    p.colorHex = color;
    return p;
}

/// A desktop theme's palette gives the controls their colours too.
QPalette withControls(QPalette palette) {
    const QColor text = palette.color(QPalette::WindowText);
    // Light text implies a dark theme. Lightness runs from 0 to 255, so white text at 255 selects
    // the dark control colours and black text at 0 the light ones.
    const bool dark = text.lightness() > 128;
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Button, dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xfb, 0xfb, 0xfb));
    palette.setColor(QPalette::Light, dark ? QColor(0x50, 0x50, 0x50) : Qt::white);
    palette.setColor(QPalette::Dark, dark ? QColor(0x18, 0x18, 0x18) : QColor(0xb0, 0xb0, 0xb0));
    return palette;
}

/// The pane over a real store in virtual time, with the clock at `now` and the alerts recorded.
class SchedulerPaneTest : public ::testing::Test {
protected:
    // The order of these members matters. The queues and the store are built from time, and
    // destruction runs in reverse, so the pane goes first, while the store and the members its
    // callbacks capture still exist.
    quorvel::test::VirtualTime time;
    dispatch::Queue& main = time.makeQueue();
    quorvel::test::StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;
    CountingScheduler scheduler;
    // A Monday. The pane reads it through a callback, so a test can set another time before it
    // opens the pane.
    LocalDateTime now{.year = 2026, .month = 12, .day = 14, .hour = 9, .minute = 2, .weekday = 0};
    std::vector<QString> alerts;
    std::vector<QString> questions;
    // The reply to each question; a test may change it between two choices.
    bool answer = true;
    std::unique_ptr<SchedulerPreferencesPane> pane;

    void SetUp() override { store.setScheduler(&scheduler); }
    // The scheduler is declared after the store's owner and so is destroyed before it; the store
    // must let go of the pointer first.
    void TearDown() override { store.setScheduler(nullptr); }

    void open(std::vector<ScheduledActivation> schedules, bool enabled = true) {
        // The store is filled and drained before the pane exists, so the pane starts from this
        // list. The counter is reset after that, which leaves only evaluations caused by the test
        // itself.
        store.updateSchedules(std::move(schedules), enabled);
        time.drain();
        scheduler.evaluations = 0;
        pane = std::make_unique<SchedulerPreferencesPane>(
            store, SchedulerPaneServices{.localNow = [this] { return now; },
                                         .alert = [this](const QString& m, const QString&) { alerts.push_back(m); },
                                         .confirm =
                                             [this](const QString&, const QString& informative) {
                                                 questions.push_back(informative);
                                                 return answer;
                                             },
                                         .openHelp = {}});
        pane->resize(contentSize(PreferencesTab::scheduler));
        pane->show();
        // Tests aim at cells by pixel, so the window has to be on screen with its final layout
        // before the first click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }

    WeeklyScheduleGridView& grid() { return *pane->grid(); }
    /// A double click as the desktop delivers it: a press and release, then the second press.
    void doubleClick(QPoint at) {
        QTest::mouseClick(&grid(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(&grid(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(&grid(), Qt::LeftButton, {}, at);
    }
    // The point comes from the geometry of the moment. After a change of zoom it has to be worked
    // out again, so tests call this right where they click.
    QPoint cell(std::int64_t weekday, std::int64_t slot) {
        const auto& g = grid().model().geometry();
        return QPointF(g.columnX(weekday) + g.columnWidth() / 2, g.slotY(slot) + g.slotHeight() / 2).toPoint();
    }
};

TEST_F(SchedulerPaneTest, ABlockDraggedWithTheMouseReachesTheStoreOnCommit) {
    const auto monday = window(0, 108, 120);
    const auto wednesday = window(2, 132, 144);
    open({monday, wednesday});
    pane->setZoom(3);  // an hour is 43 points high: room to grab its middle

    QTest::mousePress(&grid(), Qt::LeftButton, {}, cell(0, 114));
    // The press alone selects the block, and a selection is what enables Delete.
    EXPECT_TRUE(pane->deleteButton()->isEnabled());
    // The block was grabbed at 114, six slots below its start, and keeps that distance to the
    // pointer. Row 130 puts it at 124-136 on Tuesday, row 140 would mean 134-146 across
    // Wednesday's 132-144, and row 180 gives 174-186.
    QTest::mouseMove(&grid(), cell(1, 130));
    QTest::mouseMove(&grid(), cell(2, 140));  // would cover Wednesday's window: the block stays put
    QTest::mouseMove(&grid(), cell(2, 180));
    QTest::mouseRelease(&grid(), Qt::LeftButton, {}, cell(2, 180));
    EXPECT_EQ(scheduler.evaluations, 0) << "nothing reaches the store before the commit";
    // The store still holds the old list although the block has already moved on screen.
    EXPECT_EQ(store.schedules, (std::vector{monday, wednesday}));

    pane->commitPendingEdits();
    time.drain();
    auto moved = monday;
    moved.weekday = 2;
    moved.startSlot = 174;
    moved.endSlot = 186;
    // A moved activation keeps its id and its place in the list, so the order is unchanged.
    EXPECT_EQ(store.schedules, (std::vector{moved, wednesday}));
    EXPECT_TRUE(store.settings.schedulerEnabled);
    EXPECT_EQ(scheduler.evaluations, 1) << "the store hands the new schedule to the scheduler";

    // The whole move is one undo step.
    QTest::keyClick(&grid(), Qt::Key_Z, Qt::ControlModifier);
    // The drag passed through several positions, yet one Ctrl+Z goes straight back to the list
    // from before the press.
    EXPECT_EQ(pane->draft().schedules(), (std::vector{monday, wednesday}));
    QTest::keyClick(&grid(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pane->draft().schedules(), (std::vector{moved, wednesday}));
}

TEST_F(SchedulerPaneTest, ARightClickNeverMakesABlock) {
    open({});
    QTest::mousePress(&grid(), Qt::RightButton, {}, cell(3, 100));
    QTest::mouseRelease(&grid(), Qt::RightButton, {}, cell(3, 100));
    EXPECT_TRUE(pane->draft().schedules().empty());
    // The same cell takes a left click, which shows that it was free and that the button alone
    // made the difference.
    QTest::mouseClick(&grid(), Qt::LeftButton, {}, cell(3, 100));
    EXPECT_EQ(pane->draft().schedules().size(), 1u);
}

TEST_F(SchedulerPaneTest, AddTakesTheNextFreeHourOrSaysTheWeekIsFull) {
    // 23:30 is slot 23 * 12 + 6 = 282. An hour from there would end at 294, so the new window is
    // moved back to 276-288.
    now = {.hour = 23, .minute = 30, .weekday = 6};
    open({window(6, 0, 200)});
    pane->addButtonClicked();
    ASSERT_EQ(pane->draft().schedules().size(), 2u);
    const auto& added = pane->draft().schedules()[1];
    EXPECT_EQ((std::array{added.weekday, added.startSlot, added.endSlot}), (std::array<std::int64_t, 3>{6, 276, 288}));
    // The new block is selected at once, so Delete can take it back without a click on the grid.
    EXPECT_EQ(grid().model().selectedID, added.id);
    EXPECT_TRUE(pane->deleteButton()->isEnabled());
    pane->deleteButtonClicked();
    EXPECT_EQ(pane->draft().schedules().size(), 1u);
    EXPECT_FALSE(pane->deleteButton()->isEnabled());

    std::vector<ScheduledActivation> full;
    for (std::int64_t day = 0; day < 7; ++day) full.push_back(window(day, 0, 288));
    // Loading a full week through the store and reloading also clears what the steps above left in
    // the draft.
    store.updateSchedules(full, true);
    pane->reloadFromStore();
    pane->addButtonClicked();
    EXPECT_EQ(alerts, std::vector<QString>{"Schedule Full"});
    // The refused Add leaves the draft equal to the loaded list, ids included.
    EXPECT_EQ(pane->draft().schedules(), full);
}

TEST_F(SchedulerPaneTest, TheSwitchCommitsTheWholeDraftAndReloadingDropsIt) {
    open({window(0, 108, 120)}, false);
    doubleClick(cell(4, 60));  // a one-slot block, then its details
    pane->detailsPopover()->close();
    ASSERT_EQ(pane->draft().schedules().size(), 2u);

    // The switch needs no separate commit: it sends the enabled state and the block added above
    // together.
    pane->enableCheckbox()->click();
    time.drain();
    EXPECT_TRUE(store.settings.schedulerEnabled);
    EXPECT_EQ(store.schedules, pane->draft().schedules());

    doubleClick(cell(5, 60));
    pane->detailsPopover()->close();
    EXPECT_EQ(pane->draft().schedules().size(), 3u);
    // The third block was never committed, so the draft falls back to the two stored windows and
    // the selection is dropped with it.
    pane->reloadFromStore();
    EXPECT_EQ(pane->draft().schedules(), store.schedules);
    EXPECT_FALSE(pane->deleteButton()->isEnabled());
}

TEST_F(SchedulerPaneTest, ThePopoverCommitsEveryChoiceAtOnce) {
    const auto monday = window(0, 108, 120);
    const auto wednesday = window(2, 114, 126);
    open({monday, wednesday});
    pane->setZoom(3);
    // Row 112 lies inside Monday's 108-120, so the double click opens the existing block instead
    // of making one.
    doubleClick(cell(0, 112));
    ActivationDetailsPopover* popover = pane->detailsPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->popup(ActivationDetailsPopover::begin)->currentText(), "9:00 AM");
    EXPECT_EQ(popover->popup(ActivationDetailsPopover::end)->currentText(), "10:00 AM");

    const auto choose = [&](ActivationDetailsPopover::Row row, int index) {
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is emitted by hand.
        QComboBox* box = popover->popup(row);
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    // Every day meets Wednesday's window: asked, refused, nothing changes.
    answer = false;
    choose(ActivationDetailsPopover::repeat, 1);
    // Monday's 108-120 meets Wednesday's 114-126. The window being repeated is not counted, which
    // leaves one.
    EXPECT_EQ(questions, std::vector<QString>{"Repeating this activation every day overlaps with 1 existing activation(s)."});
    EXPECT_EQ(pane->draft().schedules(), (std::vector{monday, wednesday}));

    // Begin 9:55 AM while Repeat still says Every day: the question comes again, and this time
    // the seven copies replace both windows.
    answer = true;
    // Index 119 is 119 * 5 = 595 minutes, 9:55 AM. End stays at slot 120, so the window is one
    // slot long.
    choose(ActivationDetailsPopover::begin, 119);
    EXPECT_EQ(popover->popup(ActivationDetailsPopover::end)->currentText(), "10:00 AM");
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_EQ(pane->draft().schedules().size(), 7u);
    for (const auto& copy : pane->draft().schedules()) {
        EXPECT_EQ(copy.startSlot, 119);
        EXPECT_EQ(copy.endSlot, 120);
        EXPECT_TRUE(copy.repeatGroupID);
    }
    // Begin at slot 120 would leave nothing before the old end at 120, so the end moves to 121,
    // 10:05 AM, and the popover shows the corrected value.
    choose(ActivationDetailsPopover::begin, 120);
    EXPECT_EQ(popover->popup(ActivationDetailsPopover::end)->currentText(), "10:05 AM");
    EXPECT_EQ(pane->draft().schedules()[0].endSlot, 121);
    EXPECT_EQ(grid().model().selected()->weekday, 0) << "the copy on the edited day stays selected";
}

TEST_F(SchedulerPaneTest, SavesPicturesOfAWeek) {
    auto home = profile("Home", "#2F80ED");
    auto work = profile("Work & <b>Office</b>", "#27AE60");
    auto travel = profile("Travel", "#F2994A");
    // The store's first profile is kept in the list, and the three new ones are added behind it.
    store.updateProfiles({store.profiles.front(), home, work, travel}, ProfileSwitchMode::manual);
    const Uuid group = Uuid::random();
    // Indexes 0 to 6 are the daily 7:00-8:00 copies and 7 to 11 the weekday windows from 9:00 to
    // 17:00. Wednesday's long window is therefore week[7 + 2].
    std::vector<ScheduledActivation> week = test::everyDay(84, 96, group);
    for (std::int64_t day = 0; day < 5; ++day) week.push_back(window(day, 108, 204, std::nullopt, work.id));
    week.push_back(window(5, 120, 168, std::nullopt, travel.id));
    week.push_back(window(6, 216, 264, std::nullopt, home.id));
    // A single slot, to show a block drawn at its minimum height.
    week.push_back(window(2, 240, 241));
    week.push_back(window(4, 228, 276, std::nullopt, Uuid::random()));  // its profile is gone
    now = {.hour = 14, .minute = 20, .weekday = 2};
    open(week);
    QTest::mouseClick(&grid(), Qt::LeftButton, {}, cell(2, 150));
    ASSERT_EQ(grid().model().selectedID, week[9].id);

    for (const auto& [name, palette] : {std::pair{"scheduler-pane-light.png", quorvel::test::lightPalette()},
                                        std::pair{"scheduler-pane-dark.png", quorvel::test::darkPalette()}}) {
        pane->setPalette(withControls(palette));
        // The picture is only written, not compared with an earlier one; the check fails when
        // saving fails.
        EXPECT_TRUE(pane->grab().save(quorvel::test::picturePath(name)));
    }
    // Zoomed in: the scroll bar takes room and the weekday names stay over their columns.
    pane->setZoom(2.5);
    QCoreApplication::processEvents();  // the scroll bar and the layout follow in posted events
    EXPECT_TRUE(pane->grab().save(quorvel::test::picturePath("scheduler-pane-zoomed.png")));
    // Row 150 on Tuesday is 12:30, inside the 9:00-17:00 window, so the popover shows an
    // activation with a profile.
    doubleClick(cell(1, 150));
    ASSERT_NE(pane->detailsPopover(), nullptr);
    EXPECT_TRUE(pane->detailsPopover()->grab().save(quorvel::test::picturePath("scheduler-popover.png")));
}

}  // namespace
}  // namespace quorvel::preferences
