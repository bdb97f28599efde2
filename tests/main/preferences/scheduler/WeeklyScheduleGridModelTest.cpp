/*
 * Feeds the grid's model mouse, menu and key input without a widget and checks the list of
 * activations that results. A gesture is mouseDown, a number of mouseDragged calls and mouseUp.
 * For a change the model reports a whole new list through onSchedulesChanged, with a flag that
 * says whether the list from before becomes an undo step, and the owner writes it back to
 * schedules. The next step of the drag works on that list, so an owner that did not take it back
 * would break the gesture. Inspecting, pasting, undo and redo go out through callbacks of their
 * own, which the fixture records.
 */
#include <gtest/gtest.h>

#include "main/preferences/scheduler/WeeklyScheduleGridModel.h"
#include "tests/main/preferences/scheduler/ScheduleFixtures.h"

namespace quorvel::preferences {
namespace {

using test::Span;
using test::spanOf;
using test::window;

/// The grid at zoom 3 (a slot is about 3.6 points high, so an hour's block has a middle to grab),
/// with an owner that takes every reported list back, as the pane does.
class GridModelTest : public ::testing::Test {
protected:
    static constexpr double kWidth = 678;
    // Three times 344 is 1032 points, and 1032 / 288 gives about 3.58 points for a slot.
    static constexpr double kHeight = 344 * 3;

    WeeklyScheduleGridModel model;
    // One entry for each reported list; true marks a report that starts a new undo step.
    std::vector<bool> snapshots;
    std::vector<std::optional<Uuid>> selections;
    std::vector<ScheduledActivation> inspected;
    std::vector<GridCell> pastes;
    int undos = 0;
    int redos = 0;

    void SetUp() override {
        model.setSize(kWidth, kHeight);
        model.onSchedulesChanged = [this](std::vector<ScheduledActivation> list, bool snapshot) {
            snapshots.push_back(snapshot);
            // The list is taken back before the callback returns, so the model sees its own change
            // on the next mouse event.
            model.schedules = std::move(list);
        };
        model.onSelectionChanged = [this](std::optional<Uuid> id) { selections.push_back(id); };
        model.onInspectSlot = [this](const ScheduledActivation& a, QRectF) { inspected.push_back(a); };
        model.onPasteAt = [this](std::int64_t weekday, std::int64_t slot) { pastes.push_back({weekday, slot}); };
        model.onUndo = [this] { ++undos; };
        model.onRedo = [this] { ++redos; };
    }

    /// The middle of a cell.
    QPointF at(std::int64_t weekday, std::int64_t slot) const {
        const auto& g = model.geometry();
        return {g.columnX(weekday) + g.columnWidth() / 2, g.slotY(slot) + g.slotHeight() / 2};
    }
    // Finds a block by id because a gesture replaces the list. The reference points into the
    // current list and ends with the next report. A missing block throws, which fails the test
    // instead of comparing some other block.
    const ScheduledActivation& only(const Uuid& id) const {
        for (const auto& a : model.schedules)
            if (a.id == id) return a;
        throw std::logic_error("gone");
    }
    void drag(QPointF from, std::initializer_list<QPointF> steps) {
        // A click count of 1 makes this a gesture; with 2 the model would inspect or create a
        // block and track no drag.
        model.mouseDown(from, 1);
        for (const auto& step : steps) model.mouseDragged(step);
        model.mouseUp();
    }
};


TEST_F(GridModelTest, AClickMakesOneSlotAndTheDragStretchesItOnItsDay) {
    // The pressed slot stays part of the block. Dragging up from 100 to 90 gives 90-101, and
    // dragging down from 10 to 21 gives 10-22, as the end is exclusive. Row 115 would give 100-116
    // across the block at 108, so that step is ignored and 100-107 from the step before remains.
    const struct {
        const char* what;
        GridCell press;
        std::vector<GridCell> steps;
        Span expected;
    } cases[] = {
        {"a click alone", {1, 100}, {}, {1, 100, 101}},
        {"downwards", {1, 10}, {{1, 15}, {1, 21}}, {1, 10, 22}},
        {"upwards past the anchor", {1, 100}, {{1, 104}, {1, 90}}, {1, 90, 101}},
        {"into another column: stays on its day", {1, 100}, {{4, 105}}, {1, 100, 106}},
        {"the last row ends at midnight", {1, 280}, {{1, 287}}, {1, 280, 288}},
        {"stops before Tuesday's 9:00 block", {1, 100}, {{1, 106}, {1, 115}}, {1, 100, 107}},
    };
    for (const auto& c : cases) {
        // Each case starts again with Tuesday 9:00-10:00, so the new block is found at index 1.
        model.schedules = {window(1, 108, 120)};
        snapshots.clear();
        std::vector<QPointF> points;
        for (const auto& s : c.steps) points.push_back(at(s.weekday, s.slot));
        model.mouseDown(at(c.press.weekday, c.press.slot), 1);
        for (const auto& p : points) model.mouseDragged(p);
        model.mouseUp();
        ASSERT_EQ(model.schedules.size(), 2u) << c.what;
        EXPECT_EQ(spanOf(model.schedules[1]), c.expected) << c.what;
        EXPECT_EQ(model.selectedID, model.schedules[1].id) << c.what;
        // One undo step for the whole gesture: the one taken when the block appeared.
        ASSERT_FALSE(snapshots.empty()) << c.what;
        EXPECT_TRUE(snapshots.front()) << c.what;
        // Later steps report with false. If they were true as well, the user would have to undo a
        // single drag one step at a time.
        EXPECT_EQ(std::count(snapshots.begin(), snapshots.end(), true), 1) << c.what;
    }
}

TEST_F(GridModelTest, ClicksThatWouldOverlapOrHitTheAxisMakeNothing) {
    model.schedules = {window(0, 100, 112)};
    // Slot 111 is the last one inside 100-112, as the end is exclusive.
    model.mouseDown(at(0, 111), 1);  // on the block: selects it
    model.mouseDown({20, 300}, 1);   // time axis
    model.mouseDown({20, 300}, 2);
    // 95 + 12 = 107 runs past 100. The hour is not shortened to fit the gap; nothing is made at
    // all.
    model.mouseDown(at(0, 95), 2);  // the hour from 7:55 would run into the block
    EXPECT_EQ(model.schedules.size(), 1u);
    EXPECT_TRUE(snapshots.empty());
    // The axis click still clears the selection.
    EXPECT_EQ(model.selectedID, std::nullopt);
}

TEST_F(GridModelTest, ADoubleClickMakesAnHourCutAtMidnightOrInspectsABlock) {
    // 282 + 12 = 294 is cut to 288, so the block keeps the clicked start and is only six slots
    // long.
    model.mouseDown(at(3, 282), 2);
    ASSERT_EQ(model.schedules.size(), 1u);
    EXPECT_EQ(spanOf(model.schedules[0]), (Span{3, 282, 288}));
    // Index 0 of the drag mode is the idle state, so pointer movement after the double click
    // stretches nothing.
    EXPECT_EQ(model.dragMode().index(), 0u) << "no gesture after a double click";

    // Row 284 is inside the block just made, so the same input now inspects it and adds no second
    // one.
    model.mouseDown(at(3, 284), 2);
    ASSERT_EQ(inspected.size(), 1u);
    EXPECT_EQ(inspected[0].id, model.schedules[0].id);
    EXPECT_EQ(model.schedules.size(), 1u);
}

TEST_F(GridModelTest, ThePressPicksAnEdgeOrTheMiddleOfABlock) {
    const auto& g = model.geometry();
    // At 3.58 points a slot, 12 slots are 43 points high, while 2 slots are only about 7.
    model.schedules = {window(0, 108, 120), window(1, 100, 102)};  // an hour, and a 7-point block
    const QRectF hour = g.rectFor(model.schedules[0]);
    const QRectF shortBlock = g.rectFor(model.schedules[1]);
    // A press within about 6 points of an edge resizes. In the short block the centre is near both
    // edges, and the top one wins, which is why mode 3 is expected there.
    const struct {
        const char* what;
        QPointF point;
        std::size_t mode;  // index in DragMode: 2 move, 3 top, 4 bottom
    } cases[] = {
        {"6 points below the top", {hour.center().x(), hour.top() + 5.9}, 3},
        {"6 points above the bottom", {hour.center().x(), hour.bottom() - 5.9}, 4},
        {"the middle", hour.center(), 2},
        {"a short block is resized, never moved", shortBlock.center(), 3},
    };
    for (const auto& c : cases) {
        model.mouseDown(c.point, 1);
        // The mode is read while the button is still down, since mouseUp ends the gesture.
        EXPECT_EQ(model.dragMode().index(), c.mode) << c.what;
        model.mouseUp();
    }
}

TEST_F(GridModelTest, MovesKeepTheLengthStayInTheDayAndStopShortOfOtherBlocks) {
    // The pointer holds the block six slots below its start. Row 174 gives 168-180; row 2 would
    // start at -4 and is held at 0; row 287 would end at 293 and is held at 288. Row 126 gives
    // 120-132, which touches the 11:00 block and is allowed, while row 130 would give 124-136 and
    // is ignored.
    const struct {
        const char* what;
        std::vector<GridCell> steps;
        Span expected;
    } cases[] = {
        // The block is Monday 9:00-10:00, grabbed at 9:30; Monday 11:00-12:00 is taken.
        {"to Thursday afternoon", {{3, 174}}, {3, 168, 180}},
        {"up past midnight", {{0, 2}}, {0, 0, 12}},
        {"down past midnight", {{0, 287}}, {0, 276, 288}},
        {"into the 11:00 block: stops at the last free step", {{0, 126}, {0, 130}}, {0, 120, 132}},
        {"on past it to free ground", {{0, 126}, {0, 130}, {0, 150}}, {0, 144, 156}},
        {"into the time axis: ignored", {{3, 174}, {-1, 0}}, {3, 168, 180}},
    };
    for (const auto& c : cases) {
        model.schedules = {window(0, 108, 120), window(0, 132, 144)};
        snapshots.clear();
        // The id is kept because the reports replace the list, and a position or reference from
        // before the drag could then be wrong.
        const Uuid id = model.schedules[0].id;
        model.mouseDown(at(0, 114), 1);
        // A negative weekday in the table stands for a point on the time axis, which has no cell
        // to name it by.
        for (const auto& s : c.steps) model.mouseDragged(s.weekday < 0 ? QPointF(10, 10) : at(s.weekday, s.slot));
        model.mouseUp();
        EXPECT_EQ(spanOf(only(id)), c.expected) << c.what;
        EXPECT_FALSE(test::anyOverlap(model.schedules)) << c.what;
        // A move is one undo step: the list from before it is kept once, at its first step.
        EXPECT_EQ(std::count(snapshots.begin(), snapshots.end(), true), 1) << c.what;
        EXPECT_TRUE(snapshots.front()) << c.what;
    }
}

TEST_F(GridModelTest, APressWithoutMovementIsNoUndoStep) {
    model.schedules = {window(0, 108, 120)};
    drag(at(0, 114), {at(0, 114), at(0, 114)});
    // The pointer stayed in its slot, so the model reports nothing at all, not even a list without
    // an undo step.
    EXPECT_TRUE(snapshots.empty());
}

TEST_F(GridModelTest, ResizesKeepOneSlotAndStopAtNeighboursAndMidnight) {
    // The top edge goes to the start of the slot under the pointer and the bottom edge to its end,
    // so row 125 gives an end of 126. An edge dragged past the other stops one slot short: 120 - 1
    // = 119 or 108 + 1 = 109. Row 90 would cut into 84-96 and row 140 into 132-144, so those steps
    // are ignored.
    const struct {
        const char* what;
        bool top;
        std::vector<GridCell> steps;
        Span expected;
    } cases[] = {
        // Wednesday 9:00-10:00 between 7:00-8:00 and 11:00-12:00.
        {"top up", true, {{2, 100}}, {2, 100, 120}},
        {"top below the end keeps one slot", true, {{2, 200}}, {2, 119, 120}},
        {"top into the block above stops", true, {{2, 100}, {2, 90}}, {2, 100, 120}},
        {"bottom down", false, {{2, 125}}, {2, 108, 126}},
        {"bottom above the start keeps one slot", false, {{2, 10}}, {2, 108, 109}},
        {"bottom into the block below stops", false, {{2, 125}, {2, 140}}, {2, 108, 126}},
    };
    for (const auto& c : cases) {
        model.schedules = {window(2, 84, 96), window(2, 108, 120), window(2, 132, 144)};
        const Uuid id = model.schedules[1].id;
        const QRectF r = model.geometry().rectFor(model.schedules[1]);
        // Two points inside the edge is well within the zone that resizes, on a block tall enough
        // to have a middle as well.
        const QPointF press(r.center().x(), c.top ? r.top() + 2 : r.bottom() - 2);
        model.mouseDown(press, 1);
        for (const auto& s : c.steps) model.mouseDragged(at(s.weekday, s.slot));
        model.mouseUp();
        EXPECT_EQ(spanOf(only(id)), c.expected) << c.what;
    }
    // At the bottom of the day the end is midnight.
    model.schedules = {window(5, 270, 280)};
    const QRectF r = model.geometry().rectFor(model.schedules[0]);
    // A point below the grid counts as the last row, 287, so the end becomes 288.
    drag({r.center().x(), r.bottom() - 1}, {{r.center().x(), kHeight + 50}});
    EXPECT_EQ(spanOf(model.schedules[0]), (Span{5, 270, 288}));
}

TEST_F(GridModelTest, ARepeatedWindowMovesOnEveryDayAndOnlyWhereEveryDayIsFree) {
    const Uuid group = Uuid::random();
    // The copies sit at the index of their weekday, and Friday's separate window follows at index
    // 7.
    auto list = test::everyDay(108, 120, group);
    list.push_back(window(4, 150, 160));  // Friday 12:30-13:20, not in the group
    model.schedules = list;

    // Dragged sideways and down from Monday: every copy moves down, each on its own day.
    drag(at(0, 114), {at(3, 124)});
    // Row 124 minus the grab distance of 6 gives a start of 118. The pointer's column has no
    // effect on a group, since a copy moved to another day would leave its own day empty.
    for (std::size_t day = 0; day < 7; ++day) EXPECT_EQ(spanOf(model.schedules[day]), (Span{std::int64_t(day), 118, 130}));

    // Further down the Friday copy would cover Friday's own window: the step is ignored for all.
    drag(at(0, 124), {at(0, 150)});
    // Row 150 would put the copies at 144-156, and Friday has 150-160. Six days are free, but
    // moving only those would make the copies differ.
    for (std::size_t day = 0; day < 7; ++day) EXPECT_EQ(model.schedules[day].startSlot, 118) << day;
    EXPECT_FALSE(test::anyOverlap(model.schedules));

    // The bottom edge of one copy resizes them all, again only where every day has room.
    const QRectF r = model.geometry().rectFor(model.schedules[2]);
    // Row 139 gives an end of 140. Row 160 would give 161, which runs into Friday's window, so the
    // earlier step stands.
    drag({r.center().x(), r.bottom() - 1}, {at(2, 139), at(2, 160)});
    for (std::size_t day = 0; day < 7; ++day) EXPECT_EQ(spanOf(model.schedules[day]), (Span{std::int64_t(day), 118, 140}));
}

TEST_F(GridModelTest, TheContextMenuFitsWhatIsUnderThePointer) {
    const Uuid group = Uuid::random();
    model.schedules = {window(0, 108, 120), window(1, 108, 120, group)};
    const auto titles = [](const WeeklyScheduleGridModel::ContextMenu& menu) {
        std::vector<std::string> out;
        // Separators are items without an action; they become a dash so that their places are
        // checked too.
        for (const auto& item : menu.items) out.push_back(item.action ? item.title : "-");
        return out;
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles(model.contextMenu(at(0, 110))), (Titles{"Get information...", "-", "Cut", "Copy", "-", "Delete"}));
    // Opening the menu selects the block under the pointer, so that its commands and the keys act
    // on the same one.
    EXPECT_EQ(model.selectedID, model.schedules[0].id);
    // Unlink appears only for a member of a group, as a single window has nothing to be taken out
    // of.
    EXPECT_EQ(titles(model.contextMenu(at(1, 110))),
              (Titles{"Get information...", "-", "Cut", "Copy", "Unlink", "-", "Delete"}));
    const auto empty = model.contextMenu(at(5, 30));
    EXPECT_EQ(titles(empty), Titles{"Paste"});
    // The menu remembers the cell it was opened on, and the paste goes there wherever the pointer
    // has moved since.
    model.perform(WeeklyScheduleGridModel::MenuAction::paste, empty.pasteCell);
    EXPECT_EQ(pastes, (std::vector<GridCell>{{5, 30}}));
    // A point on the time axis has no cell to paste into, so there is no menu to show.
    EXPECT_TRUE(model.contextMenu({10, 10}).items.empty());
}

TEST_F(GridModelTest, KeysActOnTheSelectionOnly) {
    const Uuid group = Uuid::random();
    model.schedules = test::everyDay(108, 120, group);
    const auto control = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;

    // Without a selection: paste goes to Monday 9:00; Delete removes nothing.
    EXPECT_TRUE(model.keyPressed(Qt::Key_V, control));
    // The key counts as handled even with nothing selected, but no list is reported.
    EXPECT_TRUE(model.keyPressed(Qt::Key_Delete, {}));
    EXPECT_EQ(model.schedules.size(), 7u);

    model.selectedID = model.schedules[2].id;
    EXPECT_TRUE(model.keyPressed(Qt::Key_V, control));
    // With a selection, paste aims at the slot where the selected block ends: Wednesday 108-120
    // gives slot 120.
    EXPECT_EQ(pastes, (std::vector<GridCell>{{0, 108}, {2, 120}}));

    EXPECT_TRUE(model.keyPressed(Qt::Key_Z, control));
    EXPECT_TRUE(model.keyPressed(Qt::Key_Z, control | shift));
    // An extra Alt makes it a different shortcut. Returning false leaves the key to the rest of
    // the window, as with a plain V or Ctrl+A.
    EXPECT_FALSE(model.keyPressed(Qt::Key_Z, control | Qt::AltModifier));
    EXPECT_FALSE(model.keyPressed(Qt::Key_V, {}));
    EXPECT_FALSE(model.keyPressed(Qt::Key_A, control));
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(redos, 1);

    // Backspace with Shift held still deletes, and only the selected copy of the group.
    const Uuid selected = model.schedules[2].id;
    EXPECT_TRUE(model.keyPressed(Qt::Key_Backspace, shift));
    EXPECT_EQ(model.schedules.size(), 6u);
    EXPECT_TRUE(std::none_of(model.schedules.begin(), model.schedules.end(),
                             [&](const auto& a) { return a.id == selected; }));
    // The selection is cleared with the block, so a second Backspace would find nothing to remove.
    EXPECT_EQ(model.selectedID, std::nullopt);
    // Delete without a selection, paste, undo and redo reported no list of their own; this one
    // entry comes from the Backspace.
    EXPECT_EQ(snapshots, std::vector<bool>{true});
}

}  // namespace
}  // namespace quorvel::preferences
