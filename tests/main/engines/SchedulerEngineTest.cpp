#include "main/engines/SchedulerEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/main/core/StoreFixture.h"
#include "tests/main/engines/EngineFakes.h"

namespace quorvel::test {
namespace {

using engines::SchedulerEngine;

constexpr std::int64_t kMonday = 0;
constexpr std::int64_t kTuesday = 1;
constexpr std::int64_t kSunday = 6;

ScheduledActivation window(std::int64_t weekday, int startHour, int endHour,
                           std::optional<Uuid> profile = std::nullopt) {
    return ScheduledActivation(Uuid::random(), weekday, startHour * 12, endHour * 12, profile, std::nullopt);
}

SchedulerButtonState idle(const std::string& next) { return SchedulerButtonState::idle(next); }
SchedulerButtonState active(const std::string& end, const std::string& profile = "Automatic") {
    return SchedulerButtonState::active(end, profile);
}

class SchedulerEngineTest : public StoreFixture {
protected:
    /// 2026-05-11 is a Monday, 2026-05-10 the Sunday before it.
    Date may(int day, int hour, int minute, int second = 0) const {
        return calendar.date(2026, 5, day, hour, minute, second);
    }
    /// Creates the store with `schedules` switched on and the wall clock at `date`, then starts
    /// the engine.
    void startAt(Date date, std::vector<ScheduledActivation> schedules, bool filtering) {
        start();
        time.setWallTime(date);
        store->isFilteringEnabled = filtering;
        store->schedules = std::move(schedules);
        store->settings.schedulerEnabled = true;
        engine = std::make_unique<SchedulerEngine>(SchedulerEngine::Dependencies{main, *store, calendar, center, jumps});
        store->setScheduler(engine.get());
        engine->start();
        time.drain();
    }
    /// Moves virtual time (wall and monotonic together) to `date`, ticking on the way.
    void runUntil(Date date) { time.advance(date.secondsSince(time.now())); }

    FakeClockJumps jumps;
    std::unique_ptr<SchedulerEngine> engine;
};

/// One step of a run through a schedule: the time reached and what must hold then.
struct Step {
    int day;
    int hour;
    int minute;
    int second;
    SchedulerButtonState state;
    bool filtering;
};

struct RunCase {
    const char* name;
    std::vector<ScheduledActivation> schedules;
    bool filteringBefore;
    std::vector<Step> steps;
};

TEST_F(SchedulerEngineTest, WindowsSwitchFilteringOnAndRestoreTheStateBefore) {
    const std::vector<RunCase> cases = {
        {"Monday 9 to 10, off before",
         {window(kMonday, 9, 10)},
         false,
         {{11, 8, 59, 55, idle("Today 9:00 AM"), false},
          {11, 9, 0, 5, active("10:00 AM"), true},
          {11, 9, 59, 59, active("10:00 AM"), true},  // slot 119, the last of the window
          {11, 10, 0, 5, idle("Mon 9:00 AM"), false}}},
        {"Monday 9 to 10, on before",
         {window(kMonday, 9, 10)},
         true,
         {{11, 9, 0, 5, active("10:00 AM"), true}, {11, 10, 0, 5, idle("Mon 9:00 AM"), true}}},
        {"back to back: the state before the first holds through both",
         {window(kMonday, 9, 10), window(kMonday, 10, 11)},
         false,
         {{11, 9, 59, 55, active("10:00 AM"), true},
          {11, 10, 0, 5, active("11:00 AM"), true},
          {11, 11, 0, 5, idle("Mon 9:00 AM"), false}}},
        {"spanning midnight",
         {window(kMonday, 23, 24), window(kTuesday, 0, 1)},
         false,
         {{11, 23, 59, 55, active("12:00 AM"), true},
          {12, 0, 0, 5, active("1:00 AM"), true},
          {12, 1, 0, 5, idle("Mon 11:00 PM"), false}}},
        {"Sunday into Monday",
         {window(kSunday, 23, 24), window(kMonday, 0, 1)},
         false,
         {{10, 22, 59, 55, idle("Today 11:00 PM"), false},
          {10, 23, 59, 55, active("12:00 AM"), true},
          {11, 0, 0, 5, active("1:00 AM"), true},
          {11, 1, 0, 5, idle("Sun 11:00 PM"), false}}},
        {"a Sunday window is not found on Monday",
         {window(kSunday, 9, 10)},
         false,
         {{11, 9, 30, 0, idle("Sun 9:00 AM"), false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& first = c.steps.front();
        // Start a minute before the first step, so it is reached by the timer.
        startAt(may(first.day, first.hour, first.minute, first.second).addingSeconds(-60), c.schedules,
                c.filteringBefore);
        for (const auto& s : c.steps) {
            runUntil(may(s.day, s.hour, s.minute, s.second));
            SCOPED_TRACE(std::to_string(s.day) + " " + std::to_string(s.hour) + ":" + std::to_string(s.minute));
            EXPECT_EQ(store->schedulerState, s.state);
            EXPECT_EQ(store->isFilteringEnabled, s.filtering);
        }
        engine.reset();
        store.reset();
    }
}

TEST_F(SchedulerEngineTest, WindowProfileIsNamedAndApplied) {
    TrafficProfile travel;
    travel.id = Uuid::random();
    travel.name = "Travel";
    startAt(may(11, 8, 59, 55), {window(kMonday, 9, 10, travel.id)}, false);
    store->profiles.push_back(travel);
    runUntil(may(11, 9, 0, 5));
    EXPECT_EQ(store->schedulerState, active("10:00 AM", "Travel"));
    EXPECT_EQ(store->activeProfileID, travel.id);
    EXPECT_EQ(engines.calls, (std::vector<std::string>{"scheduled Travel"}));
}

TEST_F(SchedulerEngineTest, SleepAcrossTheEndOfAWindowIsCaughtUpOnWaking) {
    startAt(may(11, 9, 30, 0), {window(kMonday, 9, 10)}, false);
    ASSERT_TRUE(store->isFilteringEnabled);
    // Asleep from 9:30 to 10:30: the wall clock moves, the monotonic clock (and so the timer) not.
    time.setWallTime(may(11, 10, 30, 0));
    EXPECT_TRUE(store->isFilteringEnabled);
    jumps.jump();
    EXPECT_FALSE(store->isFilteringEnabled);
    EXPECT_EQ(store->schedulerState, idle("Mon 9:00 AM"));

    // The same for the clock set back into the window.
    time.setWallTime(may(11, 9, 1, 0));
    jumps.jump();
    EXPECT_TRUE(store->isFilteringEnabled);
}

TEST_F(SchedulerEngineTest, ReactsAtOnceToSuspensionAndScheduleChanges) {
    startAt(may(11, 9, 30, 0), {window(kMonday, 9, 10)}, false);
    ASSERT_EQ(store->schedulerState, active("10:00 AM"));

    // Switching filtering off by hand inside the window suspends the scheduler; the button says
    // so without waiting for a tick.
    store->setFilteringEnabled(false, true, true);
    time.drain();
    EXPECT_EQ(store->schedulerState, SchedulerButtonState::suspended());

    // Resumed after the window ended: the end rule runs at once and finds filtering already off.
    runUntil(may(11, 10, 30, 0));
    engine->toggleSuspend();
    EXPECT_EQ(store->schedulerState, idle("Mon 9:00 AM"));
    EXPECT_FALSE(engine->wasInActiveSlot());
    EXPECT_FALSE(store->isFilteringEnabled);

    // A new window for now starts without a tick; switching the scheduler off hides the button
    // and leaves filtering alone.
    store->updateSchedules({window(kMonday, 10, 11)}, true);
    EXPECT_EQ(store->schedulerState, active("11:00 AM"));
    store->updateSchedules(store->schedules, false);
    EXPECT_EQ(store->schedulerState, SchedulerButtonState::hidden());
    EXPECT_TRUE(store->isFilteringEnabled);
    EXPECT_FALSE(engine->wasInActiveSlot());
}

TEST_F(SchedulerEngineTest, StoppedEngineNoLongerEvaluates) {
    startAt(may(11, 8, 59, 0), {window(kMonday, 9, 10)}, false);
    engine->stop();
    runUntil(may(11, 9, 30, 0));
    jumps.jump();
    EXPECT_FALSE(store->isFilteringEnabled);
}

TEST(SchedulerNextStartTest, NamesTheNearestStart) {
    const auto tue9 = window(kTuesday, 9, 10);
    const auto mon7 = window(kMonday, 7, 8);
    auto badDay = window(9, 9, 10);
    struct Case {
        std::int64_t weekday;
        std::int64_t slot;
        std::vector<ScheduledActivation> schedules;
        std::string text;
    };
    const std::vector<Case> cases = {
        {kTuesday, 96, {mon7, tue9}, "Today 9:00 AM"},
        {kTuesday, 120, {tue9}, "Tue 9:00 AM"},  // passed today: next week's
        {kTuesday, 108, {tue9}, "Tue 9:00 AM"},  // starting this very slot: a week away
        {kSunday, 200, {mon7, tue9}, "Mon 7:00 AM"},
        {kMonday, 0, {}, "None"},
        {kMonday, 0, {badDay}, "None"},  // a weekday outside the week never starts
        {kMonday, 0, {badDay, tue9}, "Tue 9:00 AM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SchedulerEngine::nextUpcomingStartDescription(c.weekday, c.slot, c.schedules), c.text)
            << c.weekday << " " << c.slot;
    }
}

}  // namespace
}  // namespace quorvel::test
