/*
 * Checks how the analytics page's content is computed from the store: formatted totals, the
 * ranking of applications and a window of fourteen days. Each test fills the fixture's store,
 * takes a snapshot with Content::of and compares its fields, so a change to store or clock shows
 * only in a new snapshot.
 */
#include <gtest/gtest.h>

#include "main/shell/analytics/AnalyticsContent.h"
#include "tests/main/shell/analytics/AnalyticsFixture.h"

namespace quorvel::shell {
namespace {

using Content = AnalyticsContent;

class AnalyticsContentTest : public test::AnalyticsFixture {};

TEST_F(AnalyticsContentTest, CardsShowTheTotalsAndTheTopChartTheSixBusiestVisibleApplications) {
    addApp("/usr/bin/hidden", "Hidden", {.session = 9'000'000, .month = 9'000'000'000}, true);
    addApp("/usr/bin/a", "A", {.session = 1'000, .day = 500, .month = 10});
    addApp("/usr/bin/b", "B", {.session = 500, .day = 1'000'000, .month = 300});
    addApp("/usr/bin/c", "C", {.month = 300});  // ties keep the identifiers' order
    addApp("/usr/bin/d", "D", {.month = 0});
    addApp("/usr/bin/e", "E", {.month = 50});
    addApp("/usr/bin/f", "F", {.month = 5'000});
    addApp("/usr/bin/g", "G", {.month = 20});
    store.blockedAttemptsTotal = 1234567;

    // The hidden application decides the totals: the session sum is 9,001,500 bytes, shown as "9.0
    // MB", and the month's 9,000,005,680 as "9.00 GB".
    const Content content = Content::of(store);
    // Hidden applications count in the totals, as everywhere in the store.
    EXPECT_EQ(content.sessionText, "9.0 MB");
    EXPECT_EQ(content.todayText, "1.0 MB");
    EXPECT_EQ(content.monthText, "9.00 GB");
    EXPECT_EQ(content.blockedText, "1234567");
    // Ranked by the month's bytes alone: B's large day does not lift it above F. Seven
    // applications are visible, and D with 0 is the one left out.
    EXPECT_EQ(content.topApps, (std::vector<ChartItem>{{"F", 5000}, {"B", 300}, {"C", 300}, {"E", 50}, {"G", 20}, {"A", 10}}));
}

TEST_F(AnalyticsContentTest, DaysAreTheLastFourteenLocalDaysFromTheStoresHistory) {
    store.dailyHistory = {
        {"2026-02-19", 999},  // fifteen days ago: outside
        {"2026-02-20", 7},
        {"2026-02-28", 4096},
        {"2026-03-05", 12},
    };
    const Content content = Content::of(store);
    ASSERT_EQ(content.days.size(), 14u);
    EXPECT_EQ(content.days.front(), (ChartItem{"Feb 20", 7}));
    // February 2026 has 28 days, so the 20th to the 28th fill indices 0 to 8 and March 1 follows
    // at 9, present with 0 although the history has no entry for it.
    EXPECT_EQ(content.days[8], (ChartItem{"Feb 28", 4096}));
    EXPECT_EQ(content.days[9], (ChartItem{"Mar 1", 0}));
    EXPECT_EQ(content.days.back(), (ChartItem{"Mar 5", 12}));

    // Just after midnight the window moves on by a day, following the store's own day keys.
    time.setWallTime(state.calendar.date(2026, 3, 6, 0, 5));
    const Content next = Content::of(store);
    EXPECT_EQ(next.days.front(), (ChartItem{"Feb 21", 0}));
    EXPECT_EQ(next.days.back(), (ChartItem{"Mar 6", 0}));
    // March 5 was last at index 13 and moves to 12 as the new day joins.
    EXPECT_EQ(next.days[12], (ChartItem{"Mar 5", 12}));
}

TEST_F(AnalyticsContentTest, AnEmptyStoreShowsZerosAndFourteenEmptyDays) {
    const Content content = Content::of(store);
    EXPECT_EQ(content.sessionText, "0 B");
    EXPECT_EQ(content.blockedText, "0");
    EXPECT_TRUE(content.topApps.empty());
    ASSERT_EQ(content.days.size(), 14u);
    for (const auto& day : content.days) EXPECT_EQ(day.bytes, 0) << day.label;
}

TEST(AnalyticsContentDayLabelTest, NamesTheMonthInEnglishAndLeavesOtherTextAlone) {
    const struct {
        const char* key;
        const char* label;
    } cases[] = {
        {"2026-03-01", "Mar 1"}, {"2025-12-31", "Dec 31"}, {"2026-01-09", "Jan 9"},
        {"2026-13-01", "2026-13-01"}, {"2026-3-1", "2026-3-1"}, {"", ""}, {"yyyy-MM-dd", "yyyy-MM-dd"},
    };
    // A key that is not a padded date with a real month comes back unchanged: month 13 and
    // "2026-3-1" both stay as they are.
    for (const auto& c : cases) EXPECT_EQ(AnalyticsContent::dayLabel(c.key), c.label) << c.key;
}

}  // namespace
}  // namespace quorvel::shell
