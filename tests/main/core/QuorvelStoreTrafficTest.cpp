/*
 * Feeds byte counts into a store on virtual time and checks what comes out: rates, byte counters,
 * daily history, profile usage, quota notices and announcements. Traffic enters through
 * recordTraffic, and a begin/finish pair around a batch of records turns them into totals and
 * speed history. The recorded engine calls show which notices were raised, while the write and
 * announcement counts show whether a call saved or notified. Those counts become final once the
 * virtual queues are drained, so tests drain before reading them and settle before a phase that
 * must start from zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/core/Saturating.h"
#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

using saturating::kMax;

// Three groups: an ordinary one, one that may never be blocked and a hidden one.
constexpr const char* kGroupingRules = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Applications</key><dict>
  <key>Browser</key><dict><key>type</key><string>group</string>
    <key>prefixes</key><array><string>/usr/lib/browser/</string></array></dict>
  <key>Resolver</key><dict><key>type</key><string>group</string><key>allowBlocking</key><false/>
    <key>prefixes</key><array><string>/usr/sbin/resolverd</string></array></dict>
  <key>Daemon</key><dict><key>type</key><string>group</string><key>hidden</key><true/>
    <key>prefixes</key><array><string>/usr/sbin/hiddend</string></array></dict>
</dict></dict></plist>
)";

// Entries of a group are keyed by this prefix and the group's key in the rules above, not by the
// path of the process that caused the traffic.
const std::string kBrowser = "quorvel.group.Browser";
const std::string kResolver = "quorvel.group.Resolver";
const std::string kDaemon = "quorvel.group.Daemon";

// Gives each test a fresh store with the grouping rules in place and "Work" active with a limit of
// 1 GB, counted as 1,000,000,000 bytes. Its warning comes at 800,000,000 bytes.
class StoreTrafficTest : public StoreFixture {
protected:
    void SetUp() override {
        // start() hands resourceFolder to the store it builds, so the folder and its rules file
        // have to exist before that call.
        resourceFolder = temp / "resources";
        files::RealFileWriter::shared().makeDirectory(*resourceFolder, 0700);
        files::RealFileWriter::shared().writeAtomically(*resourceFolder + "/coalescing.plist", kGroupingRules, 0600);
        start();
        activateMonitoredProfile(1, DataLimitUnit::gb);
        // Runs what the setup queued and zeroes the counts, so a test sees just the announcements
        // and writes it causes itself.
        settle();
    }

    // Relies on "Work" being the profile added last. The reference does not survive a change that
    // makes the profile list grow.
    TrafficProfile& work() { return store->profiles.back(); }
    // at() throws for an unknown id, so a missing entry fails the test instead of being created
    // empty by the lookup.
    const AppEntry& app(const std::string& id) { return store->apps.at(id); }

    // Passes an empty process name, so the path alone decides the application. The interval comes
    // last here but before the two flags in recordTraffic, so take care when turning one call into
    // the other.
    void record(const std::string& path, std::int64_t in, std::int64_t out = 0, bool loopback = false,
                bool blocked = false, double interval = 1.0) {
        store->recordTraffic(path, "", in, out, interval, loopback, blocked);
    }
    // One complete tick. Records made outside a tick still count bytes and add to the entry's
    // rate, but totals and speed history are checked after the closing call.
    void tick(const std::function<void()>& records) {
        store->beginTrafficTick();
        records();
        store->finishTrafficTick();
    }
};

// A rate is bytes divided by the interval, with the interval raised to at least 0.5 seconds: 1000
// bytes in 0.2 seconds give 1000 / 0.5 = 2000, not 5000. Zero, negative and NaN intervals end at
// the same floor.
TEST_F(StoreTrafficTest, RatesAddUpPerApplicationAndUseAtLeastHalfASecond) {
    const struct {
        double interval;
        std::int64_t expected;
    } intervals[] = {{1.0, 1000}, {2.0, 500}, {0.2, 2000}, {0.0, 2000}, {-1.0, 2000}, {std::nan(""), 2000}};
    // Each case needs its own tick because rates add up within one. In a shared tick the second
    // case would read 1000 + 500 = 1500.
    for (const auto& c : intervals) {
        tick([&] { record(kCurl, 1000, 0, false, false, c.interval); });
        EXPECT_EQ(app(kCurl).currentDownloadBps, c.expected) << c.interval;
    }

    store->isFilteringEnabled = false;  // rates are kept whether or not traffic is counted
    tick([&] {
        record("/usr/lib/browser/main", 1000, 10);
        record("/usr/lib/browser/renderer", 3000, 30);
        record("/usr/sbin/hiddend", 500, 5);
        // Negative counts are taken as zero, so the download total below is 1000 + 3000 + 500 =
        // 4500 and is not reduced by 400.
        record(kCurl, -400, -1);
    });
    EXPECT_EQ(app(kBrowser).currentDownloadBps, 4000);
    EXPECT_EQ(app(kBrowser).currentUploadBps, 40);
    EXPECT_EQ(app(kCurl).currentDownloadBps, 0);
    EXPECT_EQ(store->totalDownloadBps, 4500);  // hidden applications count too
    EXPECT_EQ(store->totalUploadBps, 45);
    EXPECT_EQ(app(kBrowser).sessionBytes, 0);
}

TEST_F(StoreTrafficTest, TicksKeepThirtySixSpeedsAndAnnounceOnce) {
    // Tick i downloads 1000 * i bytes in one second. With 36 of the 40 speeds kept, ticks 1 to 4
    // drop out and the oldest one left is 5000.
    for (int i = 1; i <= 40; ++i) tick([&] { record(kCurl, 1000 * i, i); });
    // The size is asserted, not just expected, because front() and back() on an empty history
    // would be undefined.
    ASSERT_EQ(store->downloadSpeedHistory.size(), 36u);
    ASSERT_EQ(store->uploadSpeedHistory.size(), 36u);
    EXPECT_EQ(store->downloadSpeedHistory.front(), 5000.0);
    EXPECT_EQ(store->downloadSpeedHistory.back(), 40000.0);
    EXPECT_EQ(store->uploadSpeedHistory.back(), 40.0);

    // Clears the announcements of the forty ticks above, so the single update counted below
    // belongs to the empty tick.
    settle();
    tick([] {});  // no records: every rate falls to zero
    EXPECT_EQ(app(kCurl).currentDownloadBps, 0);
    EXPECT_EQ(store->totalDownloadBps, 0);
    EXPECT_EQ(store->downloadSpeedHistory.back(), 0.0);
    // The empty tick is recorded as a speed of zero and pushes out one more value, which moves the
    // front from 5000 to 6000.
    EXPECT_EQ(store->downloadSpeedHistory.front(), 6000.0);
    EXPECT_EQ(appsUpdates, 0) << "announced one main-queue turn later";
    time.drain();
    EXPECT_EQ(appsUpdates, 1);
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(writer.writes, 0);
}

TEST_F(StoreTrafficTest, CountsOnlyWhileFilteringIsOnAndTheSessionIsActive) {
    const struct {
        bool filtering, suspended, counts;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    // The four rows cover both switches in full; bytes count in the single case of filtering on
    // and session not suspended.
    for (const auto& c : cases) {
        store->isFilteringEnabled = c.filtering;
        store->isSessionSuspended = c.suspended;
        // Removes what the previous case left, so the expected values are absolute. The record
        // creates the entry again even when nothing is counted, which is why app() still finds it.
        store->apps.erase(kCurl);
        store->dailyHistory.clear();
        work().usedBytes = 0;
        record(kCurl, 300, 200);
        const std::int64_t expected = c.counts ? 500 : 0;
        const AppEntry& entry = app(kCurl);
        EXPECT_EQ(entry.sessionBytes, expected) << c.filtering << c.suspended;
        EXPECT_EQ(entry.dayBytes, expected);
        EXPECT_EQ(entry.monthBytes, expected);
        EXPECT_EQ(entry.loopbackSessionBytes + entry.loopbackDayBytes + entry.loopbackMonthBytes, 0);
        EXPECT_EQ(store->dailyHistory.size(), c.counts ? 1u : 0u);
        EXPECT_EQ(work().usedBytes, expected);
    }
}

TEST_F(StoreTrafficTest, LoopbackGrowsOnlyTheLoopbackCounters) {
    // 700 in and 300 out make 1000 in each loopback counter. Daily history and profile usage stay
    // untouched, so loopback traffic cannot use up a quota, yet the rate checked last still shows
    // 700.
    record(kCurl, 700, 300, true);
    const AppEntry& entry = app(kCurl);
    EXPECT_EQ(entry.loopbackSessionBytes, 1000);
    EXPECT_EQ(entry.loopbackDayBytes, 1000);
    EXPECT_EQ(entry.loopbackMonthBytes, 1000);
    EXPECT_EQ(entry.sessionBytes + entry.dayBytes + entry.monthBytes, 0);
    EXPECT_TRUE(store->dailyHistory.empty());
    EXPECT_EQ(work().usedBytes, 0);
    EXPECT_EQ(entry.currentDownloadBps, 700);
}

TEST_F(StoreTrafficTest, ANewEntryTakesTheApplicationAndOnlyTrafficMovesItsActivityDate) {
    const Date first = time.now();
    // A record without bytes is enough to create the entry, and its activity date is then the time
    // of creation.
    record("/usr/lib/browser/main", 0, 0);
    const AppEntry& entry = app(kBrowser);
    EXPECT_EQ(entry.name, "Browser");
    EXPECT_TRUE(entry.isGroup);
    EXPECT_FALSE(entry.manuallyAdded);
    EXPECT_EQ(entry.lastActivityDate, first);
    EXPECT_EQ(entry.lastBlockedAttemptDate, std::nullopt);

    // The clock has to move first; otherwise an activity date that was wrongly renewed would equal
    // the old one and go unnoticed.
    time.advance(5);
    record("/usr/lib/browser/main", 0, 0);
    record("/usr/lib/browser/main", -10, -10);
    EXPECT_EQ(entry.lastActivityDate, first);
    // A single byte in either direction counts as activity, here one uploaded byte.
    record("/usr/lib/browser/main", 0, 1);
    EXPECT_EQ(entry.lastActivityDate, time.now());

    time.advance(5);
    store->isFilteringEnabled = false;
    record("/usr/lib/browser/main", 0, 0, false, true);
    EXPECT_EQ(entry.lastActivityDate, time.now()) << "a blocked attempt is activity, counted or not";
}

TEST_F(StoreTrafficTest, ProcessesResolveByPathAndNameAlsoPastTheRememberedOnes) {
    // Without a path, the process name becomes the id of the entry, so two nameless-path helpers
    // stay apart.
    store->recordTraffic("", "helper-a", 10, 0, 1.0, false, false);
    store->recordTraffic("", "helper-b", 20, 0, 1.0, false, false);
    store->recordTraffic("/usr/lib/browser/main", "main", 1, 0, 1.0, false, false);
    EXPECT_EQ(app("helper-a").sessionBytes, 10);
    EXPECT_EQ(app("helper-b").sessionBytes, 20);
    // Adds 5000 distinct paths so that the earlier processes have to be resolved anew. Both must
    // land on their old entries: helper-a goes from 10 to 20 and the browser group from 1 to 2.
    for (int i = 0; i < 5000; ++i) record("/opt/tools/t" + std::to_string(i), 1);
    store->recordTraffic("", "helper-a", 10, 0, 1.0, false, false);
    store->recordTraffic("/usr/lib/browser/other", "other", 1, 0, 1.0, false, false);
    EXPECT_EQ(app("helper-a").sessionBytes, 20);
    EXPECT_EQ(app(kBrowser).sessionBytes, 2);
    // 5000 tools, two helpers and the browser group. A process resolved differently the second
    // time would add a row and break this sum.
    EXPECT_EQ(store->apps.size(), 5003u);
}

// A process whose executable could not be named (it ended before anyone read its path) is one
// application with the program of its name: it never makes a second row beside it.
TEST_F(StoreTrafficTest, AProcessWithoutAPathCountsForTheListedProgramOfItsName) {
    // Two programs share the file name curl. The second is recorded five seconds later, so it is
    // the more recently active one and receives the 50 bytes although it has far less traffic: 1 +
    // 50 = 51.
    record("/usr/bin/curl", 100);
    time.advance(5);
    record("/opt/curl/bin/curl", 1);
    record("/opt/tools/shell_update_tests", 1);
    store->recordTraffic("", "curl", 50, 0, 1.0, false, false);
    // This name has 15 characters, the most the Linux kernel keeps for a process name, so it may
    // be the beginning of a longer one and is matched as a prefix. The next name has 12
    // characters, so it must match in full.
    store->recordTraffic("", "shell_update_te", 5, 0, 1.0, false, false);  // cut by the kernel
    store->recordTraffic("", "shell_update", 7, 0, 1.0, false, false);     // not cut: another name
    EXPECT_EQ(app("/opt/curl/bin/curl").sessionBytes, 51) << "the most recently active of two";
    EXPECT_EQ(app("/usr/bin/curl").sessionBytes, 100);
    // One byte by path plus the five recorded under the cut name. The seven bytes of the shorter
    // name must not appear here.
    EXPECT_EQ(app("/opt/tools/shell_update_tests").sessionBytes, 6);
    EXPECT_FALSE(store->apps.contains("curl"));
    EXPECT_FALSE(store->apps.contains("shell_update_te"));
    // With no such program, it goes by its name, with no file.
    const AppEntry& nameless = app("shell_update");
    EXPECT_EQ(nameless.sessionBytes, 7);
    EXPECT_EQ(nameless.name, "shell_update");
    EXPECT_FALSE(nameless.hasFilePath());
}

TEST_F(StoreTrafficTest, EntriesOfEarlierVersionsKeepTheirTrafficAndTakeTheirFilesName) {
    // Placed straight into the map to stand for loaded entries. The path is a bare name, so the
    // entry does not count as having a file.
    store->apps["curl"] = AppEntry{.id = "curl", .name = "curl", .path = "curl", .sessionBytes = 777};
    store->apps["/opt/tools/shell_update_tests"] =
        AppEntry{.id = "/opt/tools/shell_update_tests", .name = "shell_update_te", .path = "/opt/tools/shell_update_tests"};
    // Only a bare-name entry of that name: the process joins it.
    store->recordTraffic("", "curl", 3, 0, 1.0, false, false);
    EXPECT_EQ(app("curl").sessionBytes, 780);
    EXPECT_FALSE(app("curl").hasFilePath());
    // Once the program is listed by its path, new traffic goes there; the old entry keeps its own.
    record("/usr/bin/curl", 10);
    // Two candidates now carry the name curl and the one with a real path wins: 10 + 5 = 15 there,
    // while the bare entry stays at 777 + 3 = 780.
    store->recordTraffic("", "curl", 5, 0, 1.0, false, false);
    EXPECT_EQ(app("curl").sessionBytes, 780);
    EXPECT_EQ(app("/usr/bin/curl").sessionBytes, 15);
    // A record with a path also refreshes the stored name from the file name, replacing the cut
    // form set above.
    record("/opt/tools/shell_update_tests", 1);
    EXPECT_EQ(app("/opt/tools/shell_update_tests").name, "shell_update_tests");
}

// Berlin is two hours ahead of UTC in May, so the two times are 21:30 and 22:30 UTC on 8 May. Keys
// built from UTC would merge both records into one day of 300 bytes.
TEST_F(StoreTrafficTest, DailyHistoryUsesTheLocalDay) {
    // 23:30 and 00:30 in Berlin fall on one day in UTC.
    time.setWallTime(calendar.date(2026, 5, 8, 23, 30));
    record(kCurl, 100);
    record(kCurl, 0);
    time.setWallTime(calendar.date(2026, 5, 9, 0, 30));
    record(kCurl, 200);
    EXPECT_EQ(store->todayYMD(), "2026-05-09");
    // A record without bytes leaves no day behind.
    time.setWallTime(calendar.date(2026, 5, 10, 12, 0));
    record(kCurl, 0);
    EXPECT_EQ(store->dailyHistory, (std::map<std::string, std::int64_t>{{"2026-05-08", 100}, {"2026-05-09", 200}}));
}

// The offset is applied to the calendar date, not as multiples of 24 hours. From 00:10 on 30
// March, 24 hours back is 23:10 on 28 March, because the 29th has 23 hours in Berlin; the key must
// still be the 29th.
TEST_F(StoreTrafficTest, DayKeysCountLocalDaysAcrossMonthsYearsAndClockChanges) {
    const struct {
        int year, month, day, hour, minute, offset;
        const char* expected;
    } cases[] = {
        {2026, 3, 1, 0, 30, -1, "2026-02-28"},
        {2026, 3, 1, 23, 30, -13, "2026-02-16"},
        {2026, 1, 5, 12, 0, -13, "2025-12-23"},
        {2026, 3, 30, 0, 10, -1, "2026-03-29"},   // the day after clocks go forward
        {2026, 10, 26, 0, 10, -1, "2026-10-25"},  // the day after clocks go back (25 hours long)
        {2026, 10, 25, 23, 50, 0, "2026-10-25"},
        {2026, 12, 31, 18, 0, 1, "2027-01-01"},
    };
    for (const auto& c : cases) {
        time.setWallTime(calendar.date(c.year, c.month, c.day, c.hour, c.minute));
        EXPECT_EQ(store->dayKeyFromToday(c.offset), c.expected) << c.year << "-" << c.month << "-" << c.day << " " << c.offset;
    }
    // Offset zero has to agree with todayYMD(), since history is stored under one and may be
    // looked up by the other.
    EXPECT_EQ(store->dayKeyFromToday(0), store->todayYMD());
}

TEST_F(StoreTrafficTest, BlockedAttemptsAreSignalledOnlyForBlockedApplicationsWhileCounting) {
    // Neither program has been recorded yet, so the decision is set by id first. The settle
    // afterwards drops the announcements these two calls cause.
    store->setAppAllowed("/usr/bin/nc", false);
    store->setAppAllowed(kCurl, true);
    settle();

    record("/usr/bin/nc", 0, 0, false, true);
    // The flag alone is not enough: the store checks its own decision, and an allowed application
    // raises no signal and gets no attempt date.
    record(kCurl, 0, 0, false, true);
    EXPECT_EQ(engines.calls, std::vector<std::string>{"blocked /usr/bin/nc nc"});
    EXPECT_EQ(store->blockedAttemptsTotal, 1);
    EXPECT_EQ(app("/usr/bin/nc").lastBlockedAttemptDate, time.now());
    EXPECT_EQ(app(kCurl).lastBlockedAttemptDate, std::nullopt);

    store->isFilteringEnabled = false;
    // Moves the clock so that a date written by the next record would differ from the earlier
    // attempt's.
    time.advance(1);
    record("/usr/bin/nc", 0, 0, false, true);
    EXPECT_EQ(store->blockedAttemptsTotal, 1);
    EXPECT_EQ(engines.calls.size(), 1u);
    EXPECT_NE(app("/usr/bin/nc").lastBlockedAttemptDate, time.now());
    time.drain();
    EXPECT_EQ(stateChanges + appsUpdates + writer.writes, 0) << "a record neither announces nor saves";
}

TEST_F(StoreTrafficTest, AnApplicationThatCannotBeBlockedIsNeverSignalledEvenWhenFirstSeen) {
    store->activatePreset(QuickPresetMode::blockAll);
    // The first record has to create the entry and apply the rule's allowBlocking value before it
    // judges the attempt. The second takes the path of an entry already known; neither may signal,
    // although the preset blocks everything else.
    record("/usr/sbin/resolverd", 0, 0, false, true);
    record("/usr/sbin/resolverd", 0, 0, false, true);
    EXPECT_FALSE(app(kResolver).allowBlocking);
    EXPECT_EQ(store->blockedAttemptsTotal, 0);
    EXPECT_TRUE(engines.calls.empty());
    // Everything else is blocked under Block All.
    record("/usr/lib/browser/main", 0, 0, false, true);
    EXPECT_EQ(engines.calls, std::vector<std::string>{"blocked quorvel.group.Browser Browser"});
}

// Usage is walked over both thresholds one byte at a time: 799,999,999 is silent, 800,000,000
// warns, 999,999,999 is still silent and 1,000,000,000 locks down. Both thresholds are therefore
// reached at equality, and each raises one notice.
TEST_F(StoreTrafficTest, WarnsOnceThenLocksDownAtTheLimit) {
    record(kCurl, 799999999);
    EXPECT_TRUE(engines.calls.empty());
    record(kCurl, 1);
    EXPECT_EQ(engines.calls, std::vector<std::string>{"warning Work 800 MB"});
    EXPECT_TRUE(work().warningNotified);
    record(kCurl, 100000000);
    EXPECT_EQ(engines.calls.size(), 1u);
    // Drains without resetting, so the announcement count keeps running up to the lockdown below.
    time.drain();
    EXPECT_EQ(stateChanges, 0) << "a warning is not announced";

    record(kCurl, 99999999);
    EXPECT_FALSE(work().lockdownActive);
    record(kCurl, 1);
    EXPECT_TRUE(work().lockdownActive);
    EXPECT_FALSE(work().lockdownOverridden);
    EXPECT_TRUE(store->isLockdownActive());
    EXPECT_FALSE(store->isAppAllowed(kCurl));
    EXPECT_EQ(engines.calls.back(), "lockdown Work 1.00 GB");
    // Traffic during a lockdown is still recorded but raises no second notice; the number of calls
    // stays at two.
    record(kCurl, 5000000000);
    EXPECT_EQ(engines.calls.size(), 2u);
    time.drain();
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(writer.writes, 0) << "a tick never saves";

    // After an override the lists decide and traffic raises nothing more.
    store->overrideLockdown();
    record(kCurl, 1000);
    EXPECT_EQ(engines.calls.size(), 2u);
    EXPECT_TRUE(work().lockdownOverridden);
}

// The cases share one profile and set the fields they depend on. One record crossing both
// thresholds reports the lockdown alone, and a profile already locked down raises no late warning
// at 900,000,000 bytes.
TEST_F(StoreTrafficTest, ThresholdCases) {
    const struct {
        const char* what;
        bool monitor, lockdown;
        std::int64_t before, delta;
        std::vector<std::string> calls;
    } cases[] = {
        {"straight past the warning to the limit", true, false, 0, 1000000000, {"lockdown Work 1.00 GB"}},
        {"warning level reached exactly", true, false, 0, 800000000, {"warning Work 800 MB"}},
        {"not monitored", false, false, 0, 5000000000, {}},
        {"in lockdown before any warning", true, true, 0, 900000000, {}},
        {"usage from the file beyond the range", true, false, kMax, kMax, {"lockdown Work 1.00 GB"}},
    };
    for (const auto& c : cases) {
        work().monitorTraffic = c.monitor;
        // In the last case kMax + kMax has to stay at kMax. A sum that wrapped around would be
        // negative, fall below the limit and miss the lockdown.
        work().usedBytes = c.before;
        work().warningNotified = false;
        work().lockdownActive = c.lockdown;
        engines.calls.clear();
        record(kCurl, c.delta);
        EXPECT_EQ(engines.calls, c.calls) << c.what;
        // A lockdown is expected if the case began in one or if its notice was raised, so the flag
        // and the notice cannot drift apart.
        EXPECT_EQ(work().lockdownActive, c.lockdown || (c.calls.size() == 1 && c.calls[0].starts_with("lockdown")))
            << c.what;
        EXPECT_EQ(work().usedBytes, saturating::add(c.before, c.delta)) << c.what;
    }
}

TEST_F(StoreTrafficTest, NoUsageIsCountedWithoutAnActiveProfile) {
    // An id that matches no profile. Bytes still reach the application's counters but no profile's
    // usage, and there is no fallback to the default profile.
    store->activeProfileID = Uuid::random();
    record(kCurl, 2000000000);
    EXPECT_EQ(work().usedBytes, 0);
    EXPECT_EQ(store->defaultProfile().usedBytes, 0);
    EXPECT_EQ(app(kCurl).sessionBytes, 2000000000);
    // A quota report has no profile to apply to here, so it must change nothing and raise no
    // notice.
    store->triggerQuotaLockdownFromExtension();
    EXPECT_FALSE(work().lockdownActive);
    EXPECT_TRUE(engines.calls.empty());
}

// The report lifts usage to the limit but never lowers it: 10 becomes 1,000,000,000 while
// 1,200,000,000 stays. In a running lockdown the usage is still lifted, without a notice, save or
// announcement. A profile that is unmonitored or overridden ignores the report.
TEST_F(StoreTrafficTest, QuotaReportFromTheFilter) {
    const struct {
        const char* what;
        bool monitor, lockdown, overridden;
        std::int64_t used;
        std::int64_t usedAfter;
        bool notice;
    } cases[] = {
        {"below the limit", true, false, false, 10, 1000000000, true},
        {"above the limit", true, false, false, 1200000000, 1200000000, true},
        {"already in lockdown", true, true, false, 10, 1000000000, false},
        {"not monitored", false, false, false, 10, 10, false},
        {"overridden", true, true, true, 10, 10, false},
    };
    for (const auto& c : cases) {
        work().monitorTraffic = c.monitor;
        work().lockdownActive = c.lockdown;
        work().lockdownOverridden = c.overridden;
        work().usedBytes = c.used;
        engines.calls.clear();
        // Starts each case with zero writes and announcements, which the checks below count per
        // case.
        settle();
        store->triggerQuotaLockdownFromExtension();
        time.drain();
        EXPECT_EQ(work().usedBytes, c.usedAfter) << c.what;
        EXPECT_EQ(work().lockdownActive, c.lockdown || c.notice) << c.what;
        EXPECT_EQ(engines.calls, c.notice ? std::vector<std::string>{"lockdown Work 1.00 GB"}
                                          : std::vector<std::string>{})
            << c.what;
        // Unlike recordTraffic, a report that starts a lockdown also saves.
        EXPECT_EQ(writer.writes, c.notice ? 1 : 0) << c.what;
        EXPECT_EQ(stateChanges, c.notice ? 1 : 0) << c.what;
    }
}

TEST_F(StoreTrafficTest, RenewalReArmsTheWarningAndTheLockdown) {
    // The fixture's profile renews by hand, so without this line the calendar check below would
    // not reset it.
    work().renewalPeriod = RenewalPeriod::daily;
    record(kCurl, 900000000);
    store->triggerQuotaLockdownFromExtension();
    // Leaves all three flags set: warned, locked down and overridden. The renewal then has
    // something to clear in each.
    store->overrideLockdown();
    EXPECT_EQ(engines.calls, (std::vector<std::string>{"warning Work 800 MB", "lockdown Work 1.00 GB"}));

    time.setWallTime(calendar.nextMidnight(time.now()));
    store->checkCalendarResets();
    EXPECT_EQ(work().usedBytes, 0);
    EXPECT_FALSE(work().warningNotified || work().lockdownActive || work().lockdownOverridden);
    EXPECT_EQ(work().lastResetDate, time.now());

    // A full limit from zero goes straight to lockdown and becomes the third call. An override
    // left over from the previous period would have kept it silent.
    record(kCurl, 1000000000);
    EXPECT_EQ(engines.calls.back(), "lockdown Work 1.00 GB");
    EXPECT_EQ(engines.calls.size(), 3u);
}

// Every counter starts at or just under kMax, and one tick then adds more than fits. Each must
// stop at kMax instead of wrapping to a negative number.
TEST_F(StoreTrafficTest, CountersRatesAndTotalsSaturate) {
    auto& entry = store->apps[kCurl];
    entry = AppEntry{.id = kCurl, .name = "curl", .sessionBytes = kMax - 10, .dayBytes = kMax, .monthBytes = kMax};
    store->dailyHistory[store->todayYMD()] = kMax - 1;
    store->blockedAttemptsTotal = kMax;
    // The blocked record below reaches the attempt counter only for a blocked application;
    // otherwise its saturation would go untested.
    store->setAppAllowed(kCurl, false);
    // Usage grows for an unmonitored profile too, so the usage sum is still exercised without
    // starting a lockdown.
    work().monitorTraffic = false;
    work().usedBytes = kMax - 5;

    tick([&] {
        // In and out already overflow when added together, and dividing by 0.5 doubles a rate that
        // is at the maximum.
        record(kCurl, kMax, kMax, false, true, 0.5);
        record("/usr/lib/browser/main", kMax, kMax, false, false, 0.5);
    });
    EXPECT_EQ(entry.sessionBytes, kMax);
    EXPECT_EQ(entry.dayBytes, kMax);
    EXPECT_EQ(store->dailyHistory[store->todayYMD()], kMax);
    EXPECT_EQ(work().usedBytes, kMax);
    EXPECT_EQ(store->blockedAttemptsTotal, kMax);
    EXPECT_EQ(entry.currentDownloadBps, kMax);
    EXPECT_EQ(entry.currentUploadBps, kMax);
    EXPECT_EQ(store->totalDownloadBps, kMax);
    EXPECT_EQ(store->totalUploadBps, kMax);
    EXPECT_EQ(app(kBrowser).sessionBytes, kMax);

    record(kCurl, kMax, 0, true);
    // The first loopback record brings the counters from zero to kMax; the second is the one that
    // has to saturate.
    record(kCurl, kMax, 0, true);
    EXPECT_EQ(entry.loopbackMonthBytes, kMax);
}

TEST_F(StoreTrafficTest, ResetAppCounterZeroesOneApplicationsBytes) {
    // One ordinary and one loopback record, so both sets of counters hold something for the reset
    // to clear.
    record(kCurl, 1000, 0, false, false);
    record(kCurl, 1000, 0, true, false);
    record("/usr/lib/browser/main", 500);
    const Date activity = app(kCurl).lastActivityDate;
    settle();

    store->resetAppCounter(kCurl);
    const AppEntry& entry = app(kCurl);
    EXPECT_EQ(entry.sessionBytes + entry.dayBytes + entry.monthBytes, 0);
    EXPECT_EQ(entry.loopbackSessionBytes + entry.loopbackDayBytes + entry.loopbackMonthBytes, 0);
    // The rate is not a usage counter and survives the reset. It is 1000 + 1000 because no new
    // tick began between the two records.
    EXPECT_EQ(entry.currentDownloadBps, 2000);
    EXPECT_EQ(entry.lastActivityDate, activity);
    EXPECT_EQ(app(kBrowser).sessionBytes, 500);
    // The day's history keeps the 1000 ordinary bytes of the reset application plus the browser's
    // 500; loopback was never part of it.
    EXPECT_EQ(store->dailyHistory.begin()->second, 1500);
    time.drain();
    EXPECT_EQ(writer.writes, 1);
    EXPECT_EQ(appsUpdates, 1);

    settle();
    // A copy to compare with: an unknown id must neither create an entry nor change one. The call
    // still saves and announces once, as the counts below show.
    const auto apps = store->apps;
    store->resetAppCounter("/usr/bin/unknown");
    time.drain();
    EXPECT_EQ(store->apps, apps);
    EXPECT_EQ(writer.writes, 1);
    EXPECT_EQ(appsUpdates, 1);
    EXPECT_EQ(stateChanges, 0);
}

TEST_F(StoreTrafficTest, ResetAllUsageStatisticsZeroesEverythingButSettingsAndLists) {
    // Uses a full tick so that the live totals and the speed history are filled before the reset.
    tick([&] {
        record(kCurl, 1000);
        record(kCurl, 1000, 0, true);
    });
    store->blockedAttemptsTotal = 7;
    work().usedBytes = 2000000000;
    work().warningNotified = work().lockdownActive = work().lockdownOverridden = true;
    work().allowedAppIDs = {kCurl};
    const AppSettings settings = store->settings;
    std::vector<std::string> order;
    // Both observers write into one list because the fixture's separate counts cannot show which
    // announcement came first.
    center.observe(NotificationName::quorvelAppsDidUpdate, [&](const auto&) { order.push_back("apps"); });
    center.observe(NotificationName::quorvelStateDidChange, [&](const auto&) { order.push_back("state"); });
    settle();
    // The settle above delivers what the tick queued to these observers as well, so the list is
    // emptied before the reset.
    order.clear();
    // Makes the reset time differ from the one set when the profile was created, which proves that
    // lastResetDate was renewed.
    time.advance(60);

    store->resetAllUsageStatistics();
    const AppEntry& entry = app(kCurl);
    EXPECT_EQ(entry.sessionBytes + entry.dayBytes + entry.monthBytes, 0);
    EXPECT_EQ(entry.loopbackSessionBytes + entry.loopbackDayBytes + entry.loopbackMonthBytes, 0);
    EXPECT_EQ(entry.currentDownloadBps, 2000);
    EXPECT_TRUE(store->dailyHistory.empty());
    EXPECT_EQ(store->blockedAttemptsTotal, 0);
    // The history is refilled with 36 zeros, not emptied, so its length stays the same as after
    // many ticks.
    EXPECT_EQ(store->downloadSpeedHistory, std::vector<double>(36, 0.0));
    EXPECT_EQ(store->uploadSpeedHistory, std::vector<double>(36, 0.0));
    EXPECT_EQ(store->totalDownloadBps, 2000) << "the live total waits for the next tick";
    // The reset reaches all profiles, not just the active one.
    for (const auto& profile : store->profiles) {
        EXPECT_EQ(profile.usedBytes, 0);
        EXPECT_EQ(profile.lastResetDate, time.now());
        EXPECT_FALSE(profile.warningNotified || profile.lockdownActive || profile.lockdownOverridden);
    }
    EXPECT_EQ(work().allowedAppIDs, std::set<std::string>{kCurl});
    EXPECT_EQ(store->settings, settings);
    time.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"apps", "state"}));
    EXPECT_EQ(writer.writes, 1);
}

}  // namespace
}  // namespace quorvel::test
