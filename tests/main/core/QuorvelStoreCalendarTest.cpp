/*
 * Puts a test clock on chosen local dates, runs the store's calendar check and looks at what was
 * zeroed and which keys were recorded. Counters reset when the day or month key for the current
 * date differs from the one kept in the settings, so each check depends on the one before it. The
 * helpers therefore set the clock before the store starts and refill the counters after each look,
 * so that the next zero is a fresh reset. Profile renewals are judged apart from this, by each
 * profile's own last reset date.
 */
#include <gtest/gtest.h>

#include "main/core/PersistedState.h"
#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

class StoreCalendarTest : public StoreFixture {
protected:
    Date at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) const {
        return calendar.date(year, month, day, hour, minute, second);
    }

    // Starts the store at `date` with one application whose counters are all set.
    void startAt(Date date) {
        // The clock must be set before start(), which already records the day and month keys for
        // the date it finds.
        time.setWallTime(date);
        start();
        store->apps[kCurl] = AppEntry{.id = kCurl, .name = "curl"};
        fill();
        settle();
    }

    void fill() {
        // at() throws when the entry is missing, so a test that forgot to add it fails here
        // instead of filling a blank one.
        AppEntry& e = store->apps.at(kCurl);
        e.sessionBytes = e.dayBytes = e.monthBytes = 10;
        e.loopbackSessionBytes = e.loopbackDayBytes = e.loopbackMonthBytes = 10;
    }

    struct Resets {
        bool day, month;
    };
    // Moves to `date`, checks, and says which counters were zeroed (then sets them again).
    Resets checkAt(Date date) {
        time.setWallTime(date);
        store->checkCalendarResets();
        const AppEntry& e = store->apps.at(kCurl);
        // A counter and its loopback twin must be zeroed together, since the result below reads
        // just the first of each pair.
        EXPECT_EQ(e.dayBytes == 0, e.loopbackDayBytes == 0);
        EXPECT_EQ(e.monthBytes == 0, e.loopbackMonthBytes == 0);
        EXPECT_EQ(e.sessionBytes + e.loopbackSessionBytes, 20) << "session counters belong to the switch";
        // Taken before fill(), because e refers to the live entry and would show 10 again
        // afterwards.
        const Resets r{e.dayBytes == 0, e.monthBytes == 0};
        fill();
        return r;
    }
};

TEST_F(StoreCalendarTest, TheFirstCheckOnlyRecordsTheKeys) {
    // The saved state has counters but no reset keys, and that must not pass for a new day: 5 + 6
    // + 7 + 8 = 26 has to survive start(). With billing day 15, 8 May still belongs to the month
    // that began in April.
    PersistedState state;
    state.apps.push_back(AppEntry{.id = kCurl, .name = "curl", .dayBytes = 5, .monthBytes = 6, .loopbackDayBytes = 7,
                                  .loopbackMonthBytes = 8});
    state.settings.hasMigratedTimeoutDefaultV2 = true;
    state.settings.billStartDay = 15;
    writeStateFile(state.encode());
    time.setWallTime(at(2026, 5, 8));
    start();
    const AppEntry& e = store->apps.at(kCurl);
    EXPECT_EQ(e.dayBytes + e.monthBytes + e.loopbackDayBytes + e.loopbackMonthBytes, 26);
    EXPECT_EQ(store->settings.lastDayResetYMD, "2026-05-08");
    EXPECT_EQ(store->settings.lastMonthResetYM, "2026-04-d15");
}

TEST_F(StoreCalendarTest, DaysFollowLocalMidnightAcrossDaylightSavingChanges) {
    startAt(at(2026, 3, 28));
    // Ten past midnight plus 86400 seconds is 23:10 on the same date, so a reset that counted
    // elapsed seconds would fire a day change too early.
    const Date autumnDay = at(2026, 10, 25, 0, 10);
    const struct {
        Date when;
        bool day, month;
    } steps[] = {
        {at(2026, 3, 28, 23, 59, 59), false, false},
        {at(2026, 3, 29, 0, 0, 0), true, false},  // the spring day has 23 hours
        {at(2026, 3, 29, 23, 30), false, false},
        {at(2026, 3, 30, 0, 0, 0), true, false},
        {at(2026, 3, 31, 23, 59, 59), true, false},
        {at(2026, 4, 1, 0, 0, 0), true, true},
        {autumnDay, true, true},
        {autumnDay.addingSeconds(86400), false, false},  // 24 hours on, still the 25-hour day
        {at(2026, 10, 26, 0, 0, 0), true, false},
    };
    // Each row is compared with the key the row before it left. The jump from 1 April to 25
    // October is therefore a single day and month reset, however many days were skipped.
    for (const auto& s : steps) {
        const Resets r = checkAt(s.when);
        EXPECT_EQ(r.day, s.day) << calendar.dayKey(s.when) << " " << calendar.components(s.when).hour;
        EXPECT_EQ(r.month, s.month) << calendar.dayKey(s.when);
    }
    EXPECT_EQ(store->settings.lastDayResetYMD, "2026-10-26");
    // Runs whatever is queued, so that a deferred save or notice would be counted too.
    time.drain();
    EXPECT_EQ(writer.writes + stateChanges + appsUpdates, 0) << "calendar resets neither save nor announce";
}

TEST_F(StoreCalendarTest, BillingMonthKeys) {
    startAt(at(2026, 5, 8));
    // The key names the month in which the billing period began, then the billing day as set. A
    // date at or past that day gives its own month, an earlier one the month before: 10 January
    // with 15 gives 2025-12-d15. The day is not clamped to the month's length, so 30 April is
    // below 31 and stays in March's period, while 0 is reached every day and 40 on none.
    const struct {
        std::int64_t billStartDay;
        Date when;
        std::string key;
    } cases[] = {
        {1, at(2026, 1, 1, 0, 0, 0), "2026-01-d1"},
        {1, at(2025, 12, 31, 23, 59, 59), "2025-12-d1"},
        {15, at(2026, 3, 14, 23, 59, 59), "2026-02-d15"},
        {15, at(2026, 3, 15, 0, 0, 0), "2026-03-d15"},
        {15, at(2026, 1, 10), "2025-12-d15"},
        {31, at(2026, 3, 31), "2026-03-d31"},
        {31, at(2026, 4, 30), "2026-03-d31"},
        {31, at(2026, 5, 1), "2026-04-d31"},
        {31, at(2026, 1, 1, 0, 0, 0), "2025-12-d31"},
        {31, at(2026, 3, 29, 2, 30), "2026-02-d31"},  // an hour the spring change skips
        {29, at(2026, 2, 28), "2026-01-d29"},
        {29, at(2026, 3, 1), "2026-02-d29"},
        {29, at(2028, 2, 29), "2028-02-d29"},
        {0, at(2026, 5, 8), "2026-05-d0"},
        {40, at(2026, 5, 31), "2026-04-d40"},
    };
    for (const auto& c : cases) {
        store->settings.billStartDay = c.billStartDay;
        // Some rows move the clock backwards, and the key must follow in that direction as well.
        time.setWallTime(c.when);
        store->checkCalendarResets();
        EXPECT_EQ(store->settings.lastMonthResetYM, c.key) << c.billStartDay << " " << calendar.dayKey(c.when);
    }
}

TEST_F(StoreCalendarTest, MonthCountersResetOnTheDaysTheBillingKeyMoves) {
    // With billing day 31 the key starts as 2026-02-d31 on 30 March and moves on the 31st. All of
    // April is below 31 and keeps March's key; 1 May then takes April's key, and 31 May its own. A
    // month without the billing day thus resets on the first of the next one.
    const struct {
        std::int64_t billStartDay;
        Date from;
        int days;
        std::vector<std::string> resets;
    } cases[] = {
        {31, at(2026, 3, 30), 64, {"2026-03-31", "2026-05-01", "2026-05-31"}},
        {15, at(2025, 12, 1), 80, {"2025-12-15", "2026-01-15", "2026-02-15"}},
        {1, at(2025, 12, 20), 20, {"2026-01-01"}},
    };
    for (const auto& c : cases) {
        time.setWallTime(c.from);
        start();
        store->apps[kCurl] = AppEntry{.id = kCurl};
        store->settings.billStartDay = c.billStartDay;
        store->checkCalendarResets();  // the billing day changed: a new month at once
        // checkAt reads a zero as a reset, so the counters must be non-zero before the loop
        // begins.
        fill();
        std::vector<std::string> resets;
        for (int i = 1; i <= c.days; ++i) {
            const LocalDateTime first = calendar.components(c.from);
            // The day number may run past the month's end and relies on calendar.date to carry it
            // over, as 32 March to 1 April. Stepping by dates instead of 86400 seconds keeps each
            // check one second after local midnight.
            const Date day = at(first.year, first.month, first.day + i, 0, 0, 1);
            const Resets r = checkAt(day);
            EXPECT_TRUE(r.day);
            if (r.month) resets.push_back(calendar.dayKey(day));
        }
        EXPECT_EQ(resets, c.resets) << c.billStartDay;
    }
}

TEST_F(StoreCalendarTest, ChangingTheBillingDayStartsANewMonthAtTheNextCheck) {
    startAt(at(2026, 5, 20));
    EXPECT_FALSE(checkAt(at(2026, 5, 20, 13)).month);
    store->settings.billStartDay = 15;
    // 20 May is past the 15th, so the key still names May; its new day suffix alone is enough to
    // start another month.
    EXPECT_TRUE(checkAt(at(2026, 5, 20, 14)).month);
    EXPECT_EQ(store->settings.lastMonthResetYM, "2026-05-d15");
}

TEST_F(StoreCalendarTest, ProfileRenewals) {
    startAt(at(2026, 5, 8));
    // A profile renews when its last reset and the present fall in different periods, not after a
    // full period has elapsed: Friday to Monday is enough for a week. Neither a week number nor a
    // month number would do alone, since 12 May 2025 and 11 May 2026 both lie in ISO week 20. The
    // year cannot simply be added to a week either, because 31 December 2026 and 1 January 2027
    // share one.
    const struct {
        const char* what;
        RenewalPeriod period;
        int firstWeekday;  // 0 = Monday, 6 = Sunday
        Date lastReset, now;
        bool renewed;
    } cases[] = {
        {"never by hand", RenewalPeriod::manually, 0, at(2025, 1, 1), at(2026, 5, 8), false},
        {"daily, next midnight", RenewalPeriod::daily, 0, at(2026, 5, 7, 23, 59, 59), at(2026, 5, 8, 0, 0, 0), true},
        {"daily, same day", RenewalPeriod::daily, 0, at(2026, 5, 8, 0, 0, 0), at(2026, 5, 8, 23, 59, 59), false},
        {"daily, spring day", RenewalPeriod::daily, 0, at(2026, 3, 29, 0, 0, 30), at(2026, 3, 29, 23, 59), false},
        {"daily, after spring day", RenewalPeriod::daily, 0, at(2026, 3, 29, 23, 59), at(2026, 3, 30, 0, 0, 1), true},
        {"daily, autumn day", RenewalPeriod::daily, 0, at(2026, 10, 25, 0, 0, 30), at(2026, 10, 25, 23, 59), false},
        {"weekly Mon, Sunday to Monday", RenewalPeriod::weekly, 0, at(2026, 5, 10, 20), at(2026, 5, 11, 0, 0, 1),
         true},
        {"weekly Mon, Monday to Sunday", RenewalPeriod::weekly, 0, at(2026, 5, 11, 0, 0, 1), at(2026, 5, 17, 23, 59),
         false},
        {"weekly Mon, Friday to Monday", RenewalPeriod::weekly, 0, at(2026, 5, 8), at(2026, 5, 11, 9), true},
        {"weekly Mon, spring week", RenewalPeriod::weekly, 0, at(2026, 3, 23, 0, 30), at(2026, 3, 29, 23, 30), false},
        {"weekly Mon, after spring week", RenewalPeriod::weekly, 0, at(2026, 3, 29, 23, 30), at(2026, 3, 30, 0, 0, 30),
         true},
        {"weekly Mon, autumn week", RenewalPeriod::weekly, 0, at(2026, 10, 19, 0, 0, 30), at(2026, 10, 25, 23, 59),
         false},
        {"weekly Mon, across the new year", RenewalPeriod::weekly, 0, at(2026, 12, 31), at(2027, 1, 1), false},
        {"weekly Mon, a year apart", RenewalPeriod::weekly, 0, at(2025, 5, 12), at(2026, 5, 11, 9), true},
        {"weekly Sun, Sunday to Saturday", RenewalPeriod::weekly, 6, at(2026, 5, 10, 0, 30), at(2026, 5, 16, 23, 59),
         false},
        {"weekly Sun, Saturday to Sunday", RenewalPeriod::weekly, 6, at(2026, 5, 9, 23), at(2026, 5, 10, 0, 30), true},
        {"weekly Sun, Sunday to Monday", RenewalPeriod::weekly, 6, at(2026, 5, 10, 20), at(2026, 5, 11, 9), false},
        {"monthly, next month", RenewalPeriod::monthly, 0, at(2026, 3, 31, 23, 30), at(2026, 4, 1, 0, 0, 30), true},
        {"monthly, same month", RenewalPeriod::monthly, 0, at(2026, 4, 1, 0, 0, 30), at(2026, 4, 30, 23, 59), false},
        {"monthly, new year", RenewalPeriod::monthly, 0, at(2025, 12, 31, 23), at(2026, 1, 1, 1), true},
        {"monthly, a year apart", RenewalPeriod::monthly, 0, at(2025, 4, 10), at(2026, 4, 10), true},
        {"monthly, billing day ignored", RenewalPeriod::monthly, 0, at(2026, 4, 10), at(2026, 4, 20), false},
    };
    // Lies between 10 and 20 April, so the last row would renew if monthly profiles followed the
    // billing day instead of the calendar month.
    store->settings.billStartDay = 15;
    for (const auto& c : cases) {
        // The store has to use the replaced calendar without a restart: Sunday to Monday renews
        // with 0 but not with 6.
        calendar = LocalCalendar{c.firstWeekday};
        TrafficProfile& p = store->profiles.front();
        p.renewalPeriod = c.period;
        p.lastResetDate = c.lastReset;
        p.usedBytes = 123;
        p.warningNotified = p.lockdownActive = p.lockdownOverridden = true;
        time.setWallTime(c.now);
        store->checkCalendarResets();
        if (c.renewed) {
            EXPECT_EQ(p.usedBytes, 0) << c.what;
            // The moment of the check is stored, not the start of the period, so a renewal noticed
            // at 9:00 on Monday keeps 9:00.
            EXPECT_EQ(p.lastResetDate, c.now) << c.what;
            EXPECT_FALSE(p.warningNotified || p.lockdownActive || p.lockdownOverridden) << c.what;
        } else {
            EXPECT_EQ(p.usedBytes, 123) << c.what;
            EXPECT_EQ(p.lastResetDate, c.lastReset) << c.what;
            EXPECT_TRUE(p.warningNotified && p.lockdownActive && p.lockdownOverridden) << c.what;
        }
    }
}

}  // namespace
}  // namespace quorvel::test
