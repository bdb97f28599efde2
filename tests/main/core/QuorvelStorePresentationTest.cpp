/*
 * Checks what the store computes for display: the filtered, searched and sorted app list, and the
 * traffic totals per timeframe. The list tests put entries straight into store->apps, set the sort
 * mode, timeframe, profile or clock, and compare the names visibleApps returns, in order. Each
 * result is worked out from the state at the time of the call, so one store can serve a whole
 * table of cases. One test needs no store and holds the localized sort keys against the comparison
 * they have to agree with.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "main/core/Saturating.h"
#include "main/core/TextCompare.h"
#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

// Starts a store whose active profile names some of the identifiers the tests use, so an entry's
// state follows from the id it is added under: "/opt/listed" is allowed, "/opt/blocked" is
// blocked, and an id in neither list counts as blocked.
class VisibleApps : public StoreFixture {
protected:
    VisibleApps() {
        start();
        TrafficProfile home;
        home.id = kHome;
        home.name = "Home";
        home.colorHex = "#00AA00";
        home.allowedAppIDs = {"/opt/listed", "/opt/allowed-a", "/opt/allowed-b"};
        home.blockedAppIDs = {"/opt/blocked"};
        // Assigned directly rather than through a store operation: ReturnsCopiesAndChangesNothing
        // expects no save and no announcement, so the setup must not queue one.
        store->profiles.push_back(home);
        store->activeProfileID = kHome;
    }

    /// An entry last active `idleSeconds` ago without traffic.
    AppEntry& add(const std::string& id, const std::string& name, double idleSeconds = 0) {
        AppEntry e;
        e.id = id;
        e.name = name;
        e.path = id;
        e.lastActivityDate = time.now().addingSeconds(-idleSeconds);
        // The reference is to the entry in the store, not to e, so a test can go on to set
        // counters or flags on it. Adding an id a second time replaces the earlier entry.
        return store->apps.insert_or_assign(id, e).first->second;
    }

    std::vector<std::string> namesOf(const std::vector<AppEntry>& list) const {
        std::vector<std::string> names;
        for (const auto& e : list) names.push_back(e.name);
        return names;
    }
    std::vector<std::string> visible(const std::string& query = "") const {
        return namesOf(store->visibleApps(query));
    }
};

// Without a search, an entry that is not hidden appears if it was active within 3600 s, was added
// by hand, has bytes in the chosen timeframe or is in the active profile's list. Each entry idle
// for longer meets at most one of the other conditions, so a missing name points to the broken
// one.
TEST_F(VisibleApps, ListsWhatWasActiveInTheLastHourOrMattersOtherwise) {
    const double minute = 60;
    store->settings.sortMode = AppSortMode::name;
    // Active right now, so only isHidden can keep it out, in the plain list as well as in the
    // search for "helper".
    add("/opt/hidden", "Hidden Helper").isHidden = true;
    add("/opt/recent", "Recent");
    add("/opt/59", "Fifty-nine minutes", 59 * minute);
    add("/opt/60", "Exactly an hour", 60 * minute);
    add("/opt/61", "Sixty-one minutes", 61 * minute);
    add("/opt/manual", "Added by hand", 61 * minute).manuallyAdded = true;
    add("/opt/session", "Session bytes", 61 * minute).sessionBytes = 1;
    add("/opt/month", "Month bytes", 3 * 86400).monthBytes = 5;
    add("/opt/listed", "Listed", 5 * 86400);
    // In the default allow list but not in the active profile's own list: not listed for it.
    ASSERT_FALSE(store->coalescing.defaultWhitelist().empty());
    add(*store->coalescing.defaultWhitelist().begin(), "Default list only", 61 * minute);

    struct Case {
        const char* what;
        CounterTimeframe timeframe;
        std::string query;
        std::vector<std::string> expected;
    };
    // Only the counter of the chosen timeframe matters: going from session to month brings in
    // "Month bytes" with its 5 bytes and drops "Session bytes", whose month counter was never set.
    const Case cases[] = {
        {"session", CounterTimeframe::session, "",
         {"Added by hand", "Exactly an hour", "Fifty-nine minutes", "Listed", "Recent", "Session bytes"}},
        {"month brings idle traffic back", CounterTimeframe::month, "",
         {"Added by hand", "Exactly an hour", "Fifty-nine minutes", "Listed", "Month bytes", "Recent"}},
        {"white space alone is no search", CounterTimeframe::session, " \t\n",
         {"Added by hand", "Exactly an hour", "Fifty-nine minutes", "Listed", "Recent", "Session bytes"}},
        {"a search ignores case, white space and the hour", CounterTimeframe::session, "  MINUTES\n",
         {"Fifty-nine minutes", "Sixty-one minutes"}},
        {"a search finds what is idle for days", CounterTimeframe::day, "mOnTh", {"Month bytes"}},
        {"a search never shows hidden entries", CounterTimeframe::session, "helper", {}},
        {"a search matches names, not identifiers", CounterTimeframe::session, "/opt", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->settings.counterTimeframe = c.timeframe;
        EXPECT_EQ(visible(c.query), c.expected);
    }

    // An hour and a second later the boundary entry has dropped out.
    time.advance(1);
    store->settings.counterTimeframe = CounterTimeframe::session;
    // Idle times are now 3601 s for the boundary entry and 3541 s for the 59-minute one, so only
    // the first has passed 3600 s.
    EXPECT_EQ(visible(),
              (std::vector<std::string>{"Added by hand", "Fifty-nine minutes", "Listed", "Recent", "Session bytes"}));
}

// A small e acute has to find the capital one, yet the accent still counts: the plain E of "Ecole"
// is no match. Both entries are ten days idle and can only show up through a search. The literals
// are split because C and c are hex digits and would run into the escape before them.
TEST_F(VisibleApps, SearchMatchesLettersBeyondAscii) {
    add("/opt/a", "\xC3\x89""COLE Planner", 86400 * 10);
    add("/opt/b", "Ecole", 86400 * 10);
    EXPECT_EQ(visible("\xC3\xA9""cole"), (std::vector<std::string>{"\xC3\x89""COLE Planner"}));
}

// Ties in usage or activity fall back to the name: by session bytes alpha, mail and Mail all have
// 500, so alpha comes first, and mail stays ahead of Mail because allowed-a precedes allowed-b.
TEST_F(VisibleApps, SortsStablyByEachMode) {
    // Identifiers give the filter's order; names that tie ignoring case keep it.
    struct Spec {
        const char* id;
        const char* name;
        std::int64_t sessionBytes;
        std::int64_t dayBytes;
        double idleSeconds;
    };
    const Spec specs[] = {
        {"/opt/allowed-a", "mail", 500, 0, 30},   {"/opt/allowed-b", "Mail", 500, 0, 30},
        {"/opt/blocked", "Zebra", 9000, 1, 10},   {"/opt/other", "alpha", 500, 2, 20},
        {"/opt/exempt", "Beta", 0, 0, 20},        {"/opt/listed", "charlie", 700, 3, 5},
        {"/opt/unknown", "Delta", 700, 0, 40},
    };
    for (const Spec& s : specs) {
        AppEntry& e = add(s.id, s.name, s.idleSeconds);
        e.sessionBytes = s.sessionBytes;
        e.dayBytes = s.dayBytes;
    }
    // It is in neither list and would count as blocked; that it may not be blocked is what moves
    // it to the allowed group.
    store->apps["/opt/exempt"].allowBlocking = false;

    struct Case {
        AppSortMode mode;
        CounterTimeframe timeframe;
        std::vector<std::string> expected;
    };
    // Zebra's 9000 session bytes put it first by usage alone, but only fifth under stateThenUsage,
    // behind the four allowed entries.
    const Case cases[] = {
        {AppSortMode::name, CounterTimeframe::session, {"alpha", "Beta", "charlie", "Delta", "mail", "Mail", "Zebra"}},
        {AppSortMode::dataUsage, CounterTimeframe::session,
         {"Zebra", "charlie", "Delta", "alpha", "mail", "Mail", "Beta"}},
        {AppSortMode::dataUsage, CounterTimeframe::day,
         {"charlie", "alpha", "Zebra", "Beta", "Delta", "mail", "Mail"}},
        {AppSortMode::recentActivity, CounterTimeframe::session,
         {"charlie", "Zebra", "alpha", "Beta", "mail", "Mail", "Delta"}},
        // Allowed: the profile's list, the exempt entry; blocked: the profile's blocked one and
        // those in no list.
        {AppSortMode::stateThenUsage, CounterTimeframe::session,
         {"charlie", "mail", "Mail", "Beta", "Zebra", "Delta", "alpha"}},
        {AppSortMode::stateThenUsage, CounterTimeframe::day,
         {"charlie", "Beta", "mail", "Mail", "alpha", "Zebra", "Delta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(stringValue(c.mode)) + " " + std::string(stringValue(c.timeframe)));
        store->settings.sortMode = c.mode;
        store->settings.counterTimeframe = c.timeframe;
        EXPECT_EQ(visible(), c.expected);
    }
}

// The group an entry sorts into is decided at call time, not stored with it. Usage orders each
// group, so Unknown with 20 bytes passes Listed with 10 as soon as both are in the same one.
TEST_F(VisibleApps, StateOrderFollowsTheLiveDecision) {
    store->settings.sortMode = AppSortMode::stateThenUsage;
    add("/opt/listed", "Listed").sessionBytes = 10;
    add("/opt/exempt", "Exempt").allowBlocking = false;
    add("/opt/unknown", "Unknown").sessionBytes = 20;
    EXPECT_EQ(visible(), (std::vector<std::string>{"Listed", "Exempt", "Unknown"}));

    // In lockdown only what may not be blocked stays allowed.
    store->profiles.back().lockdownActive = true;
    EXPECT_EQ(visible(), (std::vector<std::string>{"Exempt", "Unknown", "Listed"}));
    store->profiles.back().lockdownActive = false;

    store->isFilteringEnabled = true;  // so the presets start no new session with empty counters
    store->activatePreset(QuickPresetMode::blockAll);
    EXPECT_EQ(visible(), (std::vector<std::string>{"Exempt", "Unknown", "Listed"}));
    store->activatePreset(QuickPresetMode::allowAllBypass);
    // All three are allowed now, so usage alone orders them: 20, 10, 0.
    EXPECT_EQ(visible(), (std::vector<std::string>{"Unknown", "Listed", "Exempt"}));
}

TEST_F(VisibleApps, ReturnsCopiesAndChangesNothing) {
    add("/opt/recent", "Recent").sessionBytes = 3;
    // A full copy, so a change to an entry or to the set of entries shows up in the comparison
    // below.
    const auto before = store->apps;
    auto list = store->visibleApps();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front(), before.at("/opt/recent"));
    list.front().name = "changed";
    EXPECT_EQ(store->apps, before);
    // Saves and announcements run from a queue; without the drain the counts would be zero even if
    // the call had queued something.
    time.drain();
    EXPECT_EQ(writer.writes, 0);
    EXPECT_EQ(stateChanges + appsUpdates, 0);
}

TEST_F(VisibleApps, NamesSortInTheUsersLanguage) {
    // The collation is taken from the environment when it is first needed, so this holds only in
    // a process that has not compared names before (ctest runs each test on its own).
    const char* previous = std::getenv("LC_ALL");
    // Copied at once, since the pointer from getenv may no longer be valid after setenv.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // Also serves as the first use of the collation, which is why the environment can be put back
    // straight after it. By bytes 0xC3 sorts after f (0x66), so a negative result means that
    // language rules apply.
    const bool german = text::localizedCaseInsensitiveCompare("\xC3\xA9", "f") < 0;  // e acute before f
    if (saved) ::setenv("LC_ALL", saved->c_str(), 1);
    else ::unsetenv("LC_ALL");
    if (!german) GTEST_SKIP() << "no German collation in this process";

    store->settings.sortMode = AppSortMode::name;
    add("/opt/1", "Zebra");
    add("/opt/2", "\xC3\x89" "mile");  // Emile with an acute accent
    add("/opt/3", "fox");
    add("/opt/4", "eagle");
    add("/opt/5", "\xC3\xA4" "rger");  // aerger with an umlaut
    // Plain byte order would put both accented names after Zebra.
    EXPECT_EQ(visible(), (std::vector<std::string>{"\xC3\xA4" "rger", "eagle", "\xC3\x89" "mile", "fox", "Zebra"}));
}

// Keys can replace the comparison in a sort only if both agree on each pair, ties included: a
// comparison of 0 needs two equal keys. The names mix case, accents, digits, punctuation and empty
// text, and the last one is not valid UTF-8.
TEST(LocalizedSortKey, OrdersAsTheComparison) {
    const std::vector<std::string> names{"alpha", "Alpha", "ALPHA2", "beta", "B\xC3\xA9ta", "b\xC3\xA9tb", "Zoe",
                                         "zoe ", "z-oe", "10 apps", "9 apps", "", " ", "_tool", "\xC3\x84pfel",
                                         "apfel", "\xC3\x9F", "ss", "\xE6\x97\xA5\xE6\x9C\xAC", "Caf\xE9"};
    // string::compare promises a sign, not a magnitude, so both results are reduced to -1, 0 or 1.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& a : names) {
        for (const auto& b : names) {
            SCOPED_TRACE(a + " | " + b);
            EXPECT_EQ(sign(text::localizedSortKey(a).compare(text::localizedSortKey(b))),
                      sign(text::localizedCaseInsensitiveCompare(a, b)));
        }
    }
    // Text holding a NUL byte still gets a key of its own, after its first part.
    const std::string withNul("ab\0c", 4);
    EXPECT_LT(text::localizedSortKey("ab"), text::localizedSortKey(withNul));
    EXPECT_NE(text::localizedSortKey(withNul), text::localizedSortKey(std::string("ab\0d", 4)));
}

class TotalTrafficBytes : public StoreFixture {};

// Hidden entries count, and the loopback counters are neither added nor taken off: with a's 7
// bytes the session total would be 10 or -4 instead of 3.
TEST_F(TotalTrafficBytes, SumsEveryEntryOfTheTimeframeWithoutLoopback) {
    QuorvelStore& s = start();
    s.apps.clear();
    EXPECT_EQ(s.totalTrafficBytes(CounterTimeframe::session), 0);

    AppEntry a{.id = "/a", .name = "a", .isHidden = true, .sessionBytes = 1, .dayBytes = 10, .monthBytes = 100,
               .loopbackSessionBytes = 7, .loopbackDayBytes = 7, .loopbackMonthBytes = 7};
    AppEntry b{.id = "/b", .name = "b", .sessionBytes = 2, .dayBytes = 20, .monthBytes = 200};
    s.apps = {{a.id, a}, {b.id, b}};
    EXPECT_EQ(s.totalTrafficBytes(CounterTimeframe::session), 3);
    EXPECT_EQ(s.totalTrafficBytes(CounterTimeframe::day), 30);
    EXPECT_EQ(s.totalTrafficBytes(CounterTimeframe::month), 300);

    // Another 100 bytes come from "/a", yet the sum stops at kMax instead of going past it.
    s.apps["/b"].monthBytes = saturating::kMax;
    EXPECT_EQ(s.totalTrafficBytes(CounterTimeframe::month), saturating::kMax);
}

}  // namespace
}  // namespace quorvel::test
