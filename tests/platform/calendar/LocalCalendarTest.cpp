/*
 * Checks calendar arithmetic where days can last 23 or 25 hours and months differ in length. Most
 * tests share a fixture that puts Berlin time in force and then builds a calendar. They make
 * instants from local fields and read them back as fields, day and month keys, or same-day,
 * same-week and same-month answers. The last test needs no zone and changes the locale variable
 * instead, restoring it before it ends.
 */
#include <gtest/gtest.h>

#include "platform/calendar/LocalCalendar.h"
#include "tests/support/ScopedTimeZone.h"

namespace quorvel {
namespace {

// Berlin changes to summer time on 2026-03-29 (02:00 → 03:00) and back on 2026-10-25 (03:00 → 02:00).
class BerlinCalendar : public ::testing::Test {
protected:
    // Must stay above `calendar`: members are built in declaration order and destroyed in reverse,
    // so Berlin time is in force for the calendar's whole life.
    test::ScopedTimeZone zone{"Europe/Berlin"};
    // The argument is the first weekday, counted from Monday as 0, so 6 stands for Sunday.
    LocalCalendar calendar{0};
};

TEST_F(BerlinCalendar, ComponentsAndDatesRoundTripAcrossDaylightSaving) {
    const Date beforeChange = calendar.date(2026, 3, 29, 1, 59, 59);
    const Date afterChange = calendar.date(2026, 3, 29, 3, 0, 0);
    // The wall clock jumps from 01:59:59 to 03:00:00. Subtracting the fields would give 3601
    // seconds, but only one second really passes.
    EXPECT_DOUBLE_EQ(afterChange.secondsSince(beforeChange), 1);
    const LocalDateTime c = calendar.components(afterChange);
    EXPECT_EQ(c.year, 2026);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 29);
    EXPECT_EQ(c.hour, 3);
    EXPECT_EQ(c.weekday, 6);  // a Sunday
    // 2001-01-01 00:00 UTC is 01:00 in Berlin.
    EXPECT_EQ(calendar.components(Date{0}).hour, 1);
}

TEST_F(BerlinCalendar, DaysOfTwentyThreeAndTwentyFiveHours) {
    const Date noonSpring = calendar.date(2026, 3, 29, 12);
    // Midnight on the 29th is 23:00 UTC and the next one is 22:00 UTC, hence 23 hours. Adding a
    // fixed 86400 seconds would overshoot to 01:00 on the 30th.
    EXPECT_DOUBLE_EQ(calendar.nextMidnight(noonSpring).secondsSince(calendar.startOfDay(noonSpring)), 23 * 3600);
    const Date noonAutumn = calendar.date(2026, 10, 25, 12);
    // Here a fixed 86400 seconds would fall short, landing at 23:00 on the same 25 October.
    EXPECT_DOUBLE_EQ(calendar.nextMidnight(noonAutumn).secondsSince(calendar.startOfDay(noonAutumn)), 25 * 3600);
    EXPECT_EQ(calendar.dayKey(calendar.nextMidnight(noonAutumn)), "2026-10-26");
    // A day runs from its midnight up to but not including the next: one millisecond before the
    // boundary still has the old key.
    EXPECT_EQ(calendar.dayKey(calendar.nextMidnight(noonAutumn).addingSeconds(-0.001)), "2026-10-25");
}

TEST_F(BerlinCalendar, DayKeysFollowLocalMidnightNotUtc) {
    // 23:30 UTC on 31 December is already New Year in Berlin.
    const Date d = Date::fromUnixTime(1798759800);  // 2026-12-31T23:30:00Z
    EXPECT_EQ(calendar.dayKey(d), "2027-01-01");
    // The inner zone replaces the fixture's until the end of the test. The same calendar object
    // must now answer in UTC, so it may not keep the zone it was built under.
    test::ScopedTimeZone utc("UTC");
    EXPECT_EQ(calendar.dayKey(d), "2026-12-31");
}

TEST_F(BerlinCalendar, MonthKeysHonourTheBillingDay) {
    const struct {
        int y, m, d;
        // The billing day is compared as it is and printed as it is, without being limited to real
        // days. With 40, even 31 July comes before it, which gives 2026-06-d40; with -5, even the
        // 1st has passed it, which gives July.
        std::int64_t billDay;
        const char* key;
    } cases[] = {
        {2026, 3, 14, 15, "2026-02-d15"},  // before the billing day: still the previous month
        {2026, 3, 15, 15, "2026-03-d15"},
        {2026, 1, 10, 15, "2025-12-d15"},  // January wraps to December of the year before
        {2026, 3, 31, 31, "2026-03-d31"},
        {2026, 5, 1, 31, "2026-04-d31"},   // after a 30-day month the key moves on the 1st
        {2026, 3, 1, 31, "2026-02-d31"},
        {2026, 7, 1, 1, "2026-07-d1"},
        {2026, 7, 1, 0, "2026-07-d0"},
        {2026, 7, 31, 40, "2026-06-d40"},
        {2026, 7, 1, -5, "2026-07-d-5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar.monthKey(calendar.date(c.y, c.m, c.d, 10), c.billDay), c.key)
            << c.y << "-" << c.m << "-" << c.d << " bill " << c.billDay;
    }
}

TEST_F(BerlinCalendar, AddingMonthsKeepsTheDayWhereTheMonthHasIt) {
    // February has no 31st, so the day is cut to the month's last one instead of running over into
    // March. That is the 28th in 2026 and, in the leap year below, the 29th.
    EXPECT_EQ(calendar.dayKey(calendar.addingMonths(calendar.date(2026, 3, 31, 10), -1)), "2026-02-28");
    EXPECT_EQ(calendar.dayKey(calendar.addingMonths(calendar.date(2028, 3, 31, 10), -1)), "2028-02-29");
    EXPECT_EQ(calendar.dayKey(calendar.addingMonths(calendar.date(2026, 1, 15, 10), -1)), "2025-12-15");
    EXPECT_EQ(calendar.dayKey(calendar.addingMonths(calendar.date(2026, 12, 15, 10), 1)), "2027-01-15");
}

TEST_F(BerlinCalendar, WeeksStartOnTheConfiguredFirstWeekday) {
    const Date sunday = calendar.date(2026, 3, 29, 12);  // the spring change day
    const Date monday = calendar.date(2026, 3, 30, 0, 0, 1);
    // 29 March is weekday 6, so a week that starts on Monday began six days earlier, on the 23rd.
    EXPECT_EQ(calendar.dayKey(calendar.startOfWeek(sunday)), "2026-03-23");
    EXPECT_FALSE(calendar.isSameWeek(sunday, monday));
    EXPECT_TRUE(calendar.isSameWeek(calendar.date(2026, 3, 23, 0, 0, 0), sunday));

    const LocalCalendar sundayFirst(6);
    // With Sunday first, the same day opens its own week, and the Monday after it moves from the
    // next week into this one.
    EXPECT_EQ(sundayFirst.dayKey(sundayFirst.startOfWeek(sunday)), "2026-03-29");
    EXPECT_TRUE(sundayFirst.isSameWeek(sunday, monday));
    // A week that spans New Year is one week.
    EXPECT_TRUE(calendar.isSameWeek(calendar.date(2026, 12, 31, 12), calendar.date(2027, 1, 3, 12)));
}

TEST_F(BerlinCalendar, SameDayAndMonth) {
    EXPECT_TRUE(calendar.isSameDay(calendar.date(2026, 10, 25, 0, 0, 0), calendar.date(2026, 10, 25, 23, 59, 59)));
    EXPECT_FALSE(calendar.isSameDay(calendar.date(2026, 10, 25, 23, 59, 59), calendar.date(2026, 10, 26, 0, 0, 0)));
    EXPECT_TRUE(calendar.isSameMonth(calendar.date(2026, 2, 1), calendar.date(2026, 2, 28, 23)));
    // The month number alone is not enough: February of another year is a different month.
    EXPECT_FALSE(calendar.isSameMonth(calendar.date(2026, 2, 1), calendar.date(2027, 2, 1)));
}

// Dates come from the state file as any finite number; far ones must still read as a real day.
TEST_F(BerlinCalendar, DatesFarOutsideAnyCalendarReadAsRealDays) {
    // 1e300 is beyond any 64-bit count of seconds, while 6.7e16 seconds is about 2.12 billion
    // years, just below what a 32-bit year can hold. The two sizes try different limits, each in
    // both directions.
    for (const double seconds : {1e300, -1e300, 6.7e16, -6.7e16}) {
        SCOPED_TRACE(seconds);
        const LocalDateTime c = calendar.components(Date{seconds});
        EXPECT_GE(c.day, 1);
        EXPECT_GE(c.month, 1);
        // The sign has to survive any limiting: dates count from the start of 2001, so a positive
        // value reads as a later year and a negative one does not.
        EXPECT_EQ(seconds > 0, c.year > 2001);
        EXPECT_FALSE(calendar.isSameMonth(Date{seconds}, calendar.date(2026, 2, 1)));
    }
}

TEST(LocalCalendarLocale, FirstWeekdayComesFromTheLocaleAndDefaultsToMonday) {
    const char* saved = std::getenv("LC_ALL");
    // Copied before `setenv` runs, because changing the variable may invalidate the text `saved`
    // points to. Afterwards `saved` is only tested for null, which tells an unset variable from an
    // empty one.
    const std::string old = saved ? saved : "";
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(LocalCalendar::localeFirstWeekday(), 0);
    if (saved) ::setenv("LC_ALL", old.c_str(), 1);
    else ::unsetenv("LC_ALL");
    EXPECT_EQ(LocalCalendar(9).firstWeekday(), LocalCalendar::localeFirstWeekday());  // out of range: the locale's
}

}  // namespace
}  // namespace quorvel
