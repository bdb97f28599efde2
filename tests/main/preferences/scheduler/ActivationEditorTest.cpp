/*
 * Checks the logic behind the controls for one scheduled activation: the texts offered, the
 * choices shown on opening, and the activation that a set of choices yields. A time is a
 * five-minute slot, 288 to a day, and a window's end slot is exclusive. The End list therefore
 * starts one slot later than the Begin list, so End index i stands for end slot i + 1. Profile
 * index 0 means no profile, and the profiles handed to the editor follow from 1. An editor keeps
 * the result of a change as the starting point for the next.
 */
#include <gtest/gtest.h>

#include "main/preferences/scheduler/ActivationEditor.h"
#include "tests/main/preferences/scheduler/ScheduleFixtures.h"

namespace quorvel::preferences {
namespace {

using test::window;
using Choices = ActivationEditor::Choices;

// The fresh random id is what an activation refers to, so a test keeps the returned profile to
// name it again.
TrafficProfile profile(const char* name) {
    TrafficProfile p;
    p.id = Uuid::random();
    p.name = name;
    return p;
}

// Begin index 108 is 108 * 5 = 540 minutes, 9:00 AM; End index 119 is 120 * 5 = 600 minutes, 10:00
// AM. The last End item is the midnight that closes the day.
TEST(ActivationEditorTest, ItemsAreTheWeekAndTwelveHourClockTimes) {
    const auto begin = ActivationEditor::beginItems();
    const auto end = ActivationEditor::endItems();
    ASSERT_EQ(begin.size(), 288u);
    ASSERT_EQ(end.size(), 288u);
    EXPECT_EQ(begin[0], "12:00 AM");
    EXPECT_EQ(begin[108], "9:00 AM");
    EXPECT_EQ(begin[287], "11:55 PM");
    EXPECT_EQ(end[0], "12:05 AM");
    EXPECT_EQ(end[119], "10:00 AM");
    EXPECT_EQ(end[287], "12:00 AM");
    EXPECT_EQ(ActivationEditor::dayItems().front(), "Monday");
    EXPECT_EQ(ActivationEditor::dayItems().back(), "Sunday");
    const ActivationEditor editor(window(0, 0, 1), {profile("Home"), profile("Work & <b>Travel</b>")});
    EXPECT_EQ(editor.profileItems(), (std::vector<std::string>{"Automatic", "Home", "Work & <b>Travel</b>"}));
}

TEST(ActivationEditorTest, OpensOnTheActivationsValues) {
    const auto home = profile("Home");
    const auto work = profile("Work");
    const Uuid group = Uuid::random();
    // Expected choices read day, begin, end, profile, repeat; an end slot of 120 shows as index
    // 119.
    const struct {
        const char* what;
        ScheduledActivation activation;
        Choices expected;
    } cases[] = {
        {"Monday 9:00-10:00", window(0, 108, 120), {0, 108, 119, 0, 0}},
        {"to midnight, with the second profile", window(6, 276, 288, std::nullopt, work.id), {6, 276, 287, 2, 0}},
        {"a deleted profile shows Automatic", window(2, 0, 1, std::nullopt, Uuid::random()), {2, 0, 0, 0, 0}},
        {"a repeated copy", window(3, 10, 20, group), {3, 10, 19, 0, 1}},
        {"a weekday off the week chooses no day", window(7, 10, 20), {-1, 10, 19, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ActivationEditor(c.activation, {home, work}).initialChoices(), c.expected) << c.what;
    }
}

TEST(ActivationEditorTest, AChangeAlwaysGivesAValidActivation) {
    const auto home = profile("Home");
    // An End at or before Begin gives way to the slot after Begin: index 119 means end slot 120,
    // which leaves nothing after a Begin of 120, so the end becomes 121.
    const struct {
        const char* what;
        ScheduledActivation activation;
        Choices choices;
        std::int64_t weekday, start, end;
        std::optional<Uuid> profileID;
        int endIndex;
        bool everyDay;
    } cases[] = {
        {"Begin 11:55 PM with End 10:00 AM: End jumps to midnight", window(0, 108, 120), {0, 287, 119, 0, 0}, 0, 287,
         288, std::nullopt, 287, false},
        {"Begin 10:00 AM with End 10:00 AM: End moves to 10:05 AM", window(0, 108, 120), {0, 120, 119, 0, 0}, 0, 120,
         121, std::nullopt, 120, false},
        {"another day and profile", window(0, 108, 120), {4, 108, 119, 1, 0}, 4, 108, 120, home.id, 119, false},
        {"a deleted profile commits none", window(0, 108, 120, std::nullopt, Uuid::random()), {0, 100, 119, 0, 0}, 0,
         100, 120, std::nullopt, 119, false},
        {"a repeated copy commits with Every day", window(2, 108, 120, Uuid::random()), {2, 96, 119, 0, 1}, 2, 96, 120,
         std::nullopt, 119, true},
        {"no day chosen keeps the weekday", window(9, 108, 120), {-1, 108, 130, 0, 0}, 9, 108, 131, std::nullopt, 130,
         false},
    };
    for (const auto& c : cases) {
        ActivationEditor editor(c.activation, {home});
        const auto commit = editor.change(c.choices);
        EXPECT_EQ(commit.activation.weekday, c.weekday) << c.what;
        EXPECT_EQ(commit.activation.startSlot, c.start) << c.what;
        EXPECT_EQ(commit.activation.endSlot, c.end) << c.what;
        EXPECT_EQ(commit.activation.profileID, c.profileID) << c.what;
        EXPECT_EQ(commit.endIndex, c.endIndex) << c.what;
        EXPECT_EQ(commit.repeatEveryDay, c.everyDay) << c.what;
        EXPECT_EQ(commit.activation.id, c.activation.id) << c.what;
        // Id and group stay as they were even when Every day is chosen; the commit only carries
        // the flag, and the copies are made elsewhere.
        EXPECT_EQ(commit.activation.repeatGroupID, c.activation.repeatGroupID) << c.what;
        EXPECT_EQ(editor.activation(), commit.activation) << c.what << ": kept for the next change";
    }
}

}  // namespace
}  // namespace quorvel::preferences
