/*
 * Checks the editable copy of the week's schedule: its undo and redo history, the search for a
 * free window, the clipboard operations and the edits that come from a popover. A test loads a
 * list with reload, which also clears the history, then applies operations and compares the list,
 * the returned value and canUndo. An operation that is refused or finds nothing to do must leave
 * both the list and the history alone. Popover edits go through applySlotEdit, whose result names
 * the activation that the next edit has to start from, so successive commits form a chain.
 */
#include <gtest/gtest.h>

#include "main/preferences/scheduler/ScheduleDraft.h"
#include "tests/main/preferences/scheduler/ScheduleFixtures.h"

namespace quorvel::preferences {
namespace {

using test::Span;
using test::spanOf;
using test::window;
using Outcome = ScheduleDraft::EditOutcome;


// The history holds 40 steps, so the 41st edit pushes out the oldest one, the empty list. Forty
// undos therefore end at one window, not at none.
TEST(ScheduleDraftTest, UndoKeepsFortyStepsAndANewEditEndsRedo) {
    ScheduleDraft draft;
    draft.reload({}, true);
    for (int i = 0; i < 41; ++i) {
        auto list = draft.schedules();
        // Each window takes slots of its own (0-1, 5-6, up to 200-201), so the list stays free of
        // overlaps whatever the day.
        list.push_back(window(i % 7, i * 5, i * 5 + 1));
        draft.applyGridChange(list, true);
    }
    for (int i = 0; i < 40; ++i) draft.undo();
    EXPECT_EQ(draft.schedules().size(), 1u) << "back to the state after the first edit";
    // With the history used up, a further undo must change nothing.
    draft.undo();
    EXPECT_EQ(draft.schedules().size(), 1u);
    draft.redo();
    draft.redo();
    EXPECT_EQ(draft.schedules().size(), 3u);

    // Emptying the list is an edit like others: it drops the 38 steps that could still be redone,
    // and one undo brings the three windows back.
    draft.applyGridChange({}, true);
    EXPECT_FALSE(draft.canRedo());
    draft.redo();
    EXPECT_TRUE(draft.schedules().empty());
    draft.undo();
    EXPECT_EQ(draft.schedules().size(), 3u);

    draft.reload({window(0, 0, 12)}, false);
    EXPECT_FALSE(draft.canUndo());
    EXPECT_FALSE(draft.canRedo());
}

// The search tries the preferred day from the preferred slot on, then the following days from
// midnight, going from Sunday to Monday. It does not come back to the earlier hours of the
// preferred day.
TEST(ScheduleDraftTest, TheFreeWindowSearchGoesForwardFromThePreferredTime) {
    std::vector<ScheduledActivation> fullButMondayMorning;
    for (std::int64_t day = 1; day < 7; ++day) fullButMondayMorning.push_back(window(day, 0, 288));
    fullButMondayMorning.push_back(window(0, 108, 288));
    // A window that would run past midnight starts earlier instead: slot 282 + 12 = 294 is over
    // 288, so the hour becomes 276-288. The gap 105-110 has 5 slots where 12 are needed, so the
    // search goes on to 200. A whole day wanted on Thursday, which has one slot taken, lands on
    // Friday.
    const struct {
        const char* what;
        std::vector<ScheduledActivation> list;
        std::int64_t weekday, slot, duration;
        std::optional<Span> expected;
    } cases[] = {
        {"an empty week: at the time", {}, 2, 100, 12, Span{2, 100, 112}},
        {"Sunday 23:30: the last hour of Sunday", {}, 6, 282, 12, Span{6, 276, 288}},
        {"Sunday's last hour taken: Monday at midnight", {window(6, 276, 288)}, 6, 282, 12, Span{0, 0, 12}},
        {"just after a block in the way", {window(2, 95, 130)}, 2, 100, 12, Span{2, 130, 142}},
        {"a gap too short is passed over", {window(2, 100, 105), window(2, 110, 200)}, 2, 100, 12, Span{2, 200, 212}},
        {"the morning of the preferred day is never tried", fullButMondayMorning, 0, 108, 12, std::nullopt},
        {"a whole day", {window(3, 5, 6)}, 3, 0, 288, Span{4, 0, 288}},
    };
    for (const auto& c : cases) {
        const auto found = ScheduleDraft::findNearestFreeSlot(c.list, c.weekday, c.slot, c.duration, std::nullopt);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
        // The assertion above has shown that both are empty, so there is no span left to compare.
        if (!found) continue;
        EXPECT_EQ(spanOf(*found), *c.expected) << c.what;
        EXPECT_EQ(found->repeatGroupID, std::nullopt) << c.what;
    }
}

TEST(ScheduleDraftTest, AddPasteCutAndDeleteEachKeepOneUndoStep) {
    const Uuid group = Uuid::random();
    const Uuid profile = Uuid::random();
    ScheduleDraft draft;
    // Members sit at the index of their weekday, which lets the lines below name a day as week[n].
    auto week = test::everyDay(108, 120, group);
    for (auto& a : week) a.profileID = profile;
    draft.reload(week, true);

    // Nothing to paste, nothing to unlink: no step.
    EXPECT_EQ(draft.pasteSlot(0, 0), std::nullopt);
    EXPECT_FALSE(draft.unlinkSlot(Uuid::random()));
    EXPECT_FALSE(draft.canUndo());

    // A copy of a group member pastes with its length and profile, a new id and no group.
    draft.copySlot(week[3]);
    // Slot 110 lies inside Thursday's own 108-120, so the paste starts where that window ends: 120
    // + 12 = 132.
    const auto pasted = draft.pasteSlot(3, 110);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(spanOf(*pasted), (Span{3, 120, 132}));
    EXPECT_EQ(pasted->profileID, profile);
    EXPECT_EQ(pasted->repeatGroupID, std::nullopt);
    EXPECT_NE(pasted->id, week[3].id);
    EXPECT_EQ(draft.schedules().size(), 8u);
    draft.undo();
    // Comparing whole activations shows that undo restores ids, profiles and groups, not just the
    // times.
    EXPECT_EQ(draft.schedules(), week) << "undo after paste";

    // Delete takes one member; Cut takes the group and keeps the member to paste.
    draft.deleteSlot(week[1], false);
    EXPECT_EQ(draft.schedules().size(), 6u);
    // Six members are left after the delete and go together as one step, so two undos are enough
    // to get back the full week.
    draft.cutSlot(week[2]);
    EXPECT_TRUE(draft.schedules().empty());
    EXPECT_EQ(draft.clipboard(), week[2]);
    draft.undo();
    draft.undo();
    EXPECT_EQ(draft.schedules(), week);

    // Unlink takes one member out of its group.
    EXPECT_TRUE(draft.unlinkSlot(week[4].id));
    // Unlinking leaves the list order as it was, so index 4 is still the same activation and index
    // 5 its former companion.
    EXPECT_EQ(draft.schedules()[4].repeatGroupID, std::nullopt);
    EXPECT_EQ(draft.schedules()[5].repeatGroupID, group);
}

TEST(ScheduleDraftTest, AddFindsTheNextFreeHourOrReportsAFullWeek) {
    ScheduleDraft draft;
    std::vector<ScheduledActivation> full;
    for (std::int64_t day = 0; day < 7; ++day) full.push_back(window(day, 0, 288));
    draft.reload(full, true);
    // With no free hour in the week the result is empty and no step is recorded, so Undo stays
    // disabled.
    EXPECT_EQ(draft.add(0, 108), std::nullopt);
    EXPECT_FALSE(draft.canUndo());

    draft.reload({}, true);
    const auto added = draft.add(4, 150);
    ASSERT_TRUE(added);
    // A new activation lasts an hour, 150 + 12 = 162, and has no profile.
    EXPECT_EQ(spanOf(*added), (Span{4, 150, 162}));
    EXPECT_EQ(added->profileID, std::nullopt);
    EXPECT_TRUE(draft.canUndo());
}

/// A popover editing `original` in a draft, with the intersection question answered by `answer`.
struct PopoverSession {
    ScheduleDraft& draft;
    // What the next commit replaces. It changes after each commit, since an applied edit can leave
    // a different activation or group in the draft.
    ScheduledActivation original;
    bool answer = true;
    // The number of intersecting windows given with each question, in order; its size tells how
    // often the user was asked.
    std::vector<std::size_t> asked;

    // The id and group are overwritten from the current original, so a test may pass a copy made
    // before earlier commits, such as one built from the ungrouped Monday window after the seven
    // copies exist.
    ScheduleDraft::EditResult commit(ScheduledActivation updated, bool everyDay) {
        updated.id = original.id;
        updated.repeatGroupID = original.repeatGroupID;
        const auto result = draft.applySlotEdit(original, updated, everyDay, [this](std::size_t n) {
            asked.push_back(n);
            return answer;
        });
        // Without this step the next commit would look for an activation that the last one has
        // already replaced.
        original = result.nextOriginal;
        return result;
    }
};

TEST(ScheduleDraftTest, EveryDayMakesSevenCopiesAfterAskingAboutIntersections) {
    const auto monday = window(0, 108, 120);
    const auto wednesday = window(2, 114, 126);
    const auto sunday = window(6, 200, 210);
    ScheduleDraft draft;
    draft.reload({monday, wednesday, sunday}, true);
    PopoverSession popover{draft, monday, true, {}};

    popover.answer = false;
    EXPECT_EQ(popover.commit(monday, true).outcome, Outcome::cancelled);
    // Only Wednesday's 114-126 meets 108-120. Sunday's 200-210 lies clear of it, and the
    // activation being repeated does not count against itself.
    EXPECT_EQ(popover.asked, std::vector<std::size_t>{1});
    EXPECT_FALSE(draft.canUndo()) << "a cancelled repetition is no undo step";

    popover.answer = true;
    const auto result = popover.commit(monday, true);
    ASSERT_EQ(result.outcome, Outcome::applied);
    // One untouched Sunday window plus seven copies: the original Monday window and the
    // intersecting Wednesday one are both gone.
    ASSERT_EQ(draft.schedules().size(), 8u);
    EXPECT_EQ(draft.schedules()[0], sunday);
    const auto group = draft.schedules()[1].repeatGroupID;
    ASSERT_TRUE(group);
    for (std::int64_t day = 0; day < 7; ++day) {
        // The copies are appended in weekday order behind the windows that stay, hence the offset
        // of one.
        const auto& copy = draft.schedules()[static_cast<std::size_t>(day + 1)];
        EXPECT_EQ(spanOf(copy), (Span{day, 108, 120}));
        EXPECT_EQ(copy.repeatGroupID, group);
    }
    EXPECT_EQ(result.select, draft.schedules()[1].id) << "the copy on the edited day is selected";

    // The next change in the same popover replaces the seven copies, same group, no question.
    auto later = monday;
    later.endSlot = 132;
    EXPECT_EQ(popover.commit(later, true).outcome, Outcome::applied);
    // Still the two questions from before. The group's own copies are no intersection, and 108-132
    // ends well before Sunday's 200.
    EXPECT_EQ(popover.asked.size(), 2u);
    ASSERT_EQ(draft.schedules().size(), 8u);
    for (std::size_t i = 1; i < 8; ++i) {
        EXPECT_EQ(draft.schedules()[i].endSlot, 132);
        EXPECT_EQ(draft.schedules()[i].repeatGroupID, group);
    }

    // "None" leaves one activation with the popover's day and times.
    auto single = later;
    single.weekday = 3;
    EXPECT_EQ(popover.commit(single, false).outcome, Outcome::applied);
    ASSERT_EQ(draft.schedules().size(), 2u);
    EXPECT_EQ(spanOf(draft.schedules()[1]), (Span{3, 108, 132}));
    EXPECT_EQ(draft.schedules()[1].repeatGroupID, std::nullopt);
    // The id from before the repetition is back, so whatever refers to the activation by id still
    // finds it.
    EXPECT_EQ(draft.schedules()[1].id, monday.id);

    // Three applied edits, three undo steps.
    draft.undo();
    draft.undo();
    draft.undo();
    EXPECT_EQ(draft.schedules(), (std::vector{monday, wednesday, sunday}));
}

TEST(ScheduleDraftTest, EditsThatWouldOverlapAreRefusedWithoutAStep) {
    const auto monday = window(0, 108, 120);
    const auto tuesday = window(1, 108, 120);
    const Uuid group = Uuid::random();
    const auto week = test::everyDay(150, 160, group);
    // Windows that only touch do not overlap, since the end slot is exclusive: 120-130 may follow
    // Tuesday's 108-120, and 160-170 may follow a copy's 150-160. An original that the draft does
    // not contain is refused even though its new time is free.
    const struct {
        const char* what;
        ScheduledActivation original;
        Span updated;
        bool everyDay;
        Outcome expected;
    } cases[] = {
        {"moved onto Tuesday's window", monday, {1, 110, 115}, false, Outcome::rejected},
        {"moved to a free Tuesday time", monday, {1, 120, 130}, false, Outcome::applied},
        {"a copy set to None over Tuesday's window", week[4], {1, 100, 112}, false, Outcome::rejected},
        {"a copy set to None at a free time", week[4], {4, 160, 170}, false, Outcome::applied},
        {"an activation no longer there", window(5, 0, 10), {5, 20, 30}, false, Outcome::rejected},
    };
    for (const auto& c : cases) {
        // A new draft for each case keeps the history empty, so canUndo tells about this one
        // commit only.
        ScheduleDraft draft;
        auto list = week;
        list.push_back(monday);
        list.push_back(tuesday);
        draft.reload(list, true);
        PopoverSession popover{draft, c.original, true, {}};
        auto updated = c.original;
        updated.weekday = c.updated.weekday;
        updated.startSlot = c.updated.start;
        updated.endSlot = c.updated.end;
        EXPECT_EQ(popover.commit(updated, c.everyDay).outcome, c.expected) << c.what;
        EXPECT_EQ(draft.canUndo(), c.expected == Outcome::applied) << c.what;
        EXPECT_FALSE(test::anyOverlap(draft.schedules())) << c.what;
        if (c.expected != Outcome::applied) {
            EXPECT_EQ(draft.schedules(), list) << c.what;
            EXPECT_EQ(popover.original, c.original) << c.what << ": the next commit edits the same original";
        }
    }
}

}  // namespace
}  // namespace quorvel::preferences
