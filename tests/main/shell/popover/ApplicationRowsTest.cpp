/*
 * Checks how the application list turns the store's entries into rows, texts and figures, and how
 * actions on a row change the store back. A test adds applications to the fixture's store, sets a
 * setting or a counter, and then reads freshly built rows, so nothing has to be refreshed between
 * a change and its check. The functions under test take the store, and for rows also the current
 * time, as arguments. That lets the virtual clock decide what counts as recent, without real
 * waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "main/shell/popover/ApplicationRows.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

// The id equals the path, so tests can name an application either by the entry's id or by writing
// "/usr/bin/" and its name.
class ApplicationRowsTest : public testing::Test {
protected:
    /// An application active now; blocked unless `allowed` (nothing is allowed by default here).
    AppEntry& add(const std::string& name, std::int64_t sessionBytes, bool allowed = true) {
        AppEntry entry{.id = "/usr/bin/" + name, .name = name, .path = "/usr/bin/" + name};
        entry.lastActivityDate = time.now();
        entry.sessionBytes = sessionBytes;
        // Ten times the session bytes, so a text shows which of the two counters it was made from.
        entry.dayBytes = sessionBytes * 10;
        // Returns the entry inside the store, not the local copy, so a test can go on changing
        // fields that the next row will read. A second add of the same name would keep the first
        // entry, since emplace does not replace.
        AppEntry& stored = store().apps.emplace(entry.id, entry).first->second;
        store().setAppAllowed(entry.id, allowed);
        return stored;
    }

    QuorvelStore& store() { return fixture.store; }
    std::vector<AppRow> rows(const std::string& query = "") { return ApplicationRows::rows(store(), query, time.now()); }
    // Throws when the name was not added first, because at() does not create entries.
    AppRow rowOf(const std::string& name) { return ApplicationRows::row(store(), store().apps.at("/usr/bin/" + name), time.now()); }

    static std::vector<std::string> names(const std::vector<AppRow>& rows) {
        std::vector<std::string> out;
        for (const AppRow& row : rows) out.push_back(row.entry.name);
        return out;
    }

    // Has to stand before the fixture, which is built on queues made by this clock and so must
    // also be destroyed before it.
    test::VirtualTime time;
    test::StoreOnQueue fixture{time.makeQueue(), time.makeQueue()};
};

TEST_F(ApplicationRowsTest, RowsFollowTheSearchTheSortAndTheTimeframe) {
    add("Chat", 5000);
    add("Browser", 90000);
    add("Archive", 700, false);

    store().settings.sortMode = AppSortMode::dataUsage;
    // By session bytes, largest first: 90000, 5000, 700. Whether an application is blocked plays
    // no part in this mode.
    EXPECT_EQ(names(rows()), (std::vector<std::string>{"Browser", "Chat", "Archive"}));
    store().settings.sortMode = AppSortMode::name;
    EXPECT_EQ(names(rows()), (std::vector<std::string>{"Archive", "Browser", "Chat"}));
    store().settings.sortMode = AppSortMode::stateThenUsage;
    // Browser and Chat are allowed and Archive is blocked; Archive also has the smallest usage, so
    // it ends last here as well.
    EXPECT_EQ(names(rows()), (std::vector<std::string>{"Browser", "Chat", "Archive"}));
    // The query is trimmed and compared without regard to case, and it may match inside a name:
    // "ch" is found in Chat and in Ar-ch-ive. The sort mode set above still orders the result.
    EXPECT_EQ(names(rows(" CH ")), (std::vector<std::string>{"Chat", "Archive"}));
    EXPECT_TRUE(rows("nothing like it").empty());

    // Units are decimal: 90000 bytes are 90.0 KB, and the day counter of 900000 bytes is 900 KB,
    // without a decimal.
    EXPECT_EQ(rowOf("Browser").counterText(), "90.0 KB");
    store().settings.counterTimeframe = CounterTimeframe::day;
    EXPECT_EQ(rowOf("Browser").counterText(), "900 KB");

    store().totalDownloadBps = 1500;
    // The total follows the chosen timeframe: 50000 + 900000 + 7000 = 957000 bytes. The speeds
    // come from the store's own totals and not from the entries, which have none here.
    const ListFigures figures = ApplicationRows::figures(store());
    EXPECT_EQ(figures.totalText, "957 KB");  // the day counters of all three
    EXPECT_EQ(figures.downloadText, "↓ 1.5 KB/s");
    EXPECT_EQ(figures.uploadText, "↑ 0 KB/s");
}

// The dot needs both a blocked application and a fresh attempt. Each of the other two entries
// lacks one of these: Allowed has an attempt of the same age, Quiet is blocked but tried nothing.
// The dot is still there after 3 seconds and gone after 11.
TEST_F(ApplicationRowsTest, TheRedDotMarksARecentAttemptOfABlockedApplicationOnly) {
    add("Blocked", 10, false).lastBlockedAttemptDate = time.now();
    add("Allowed", 10, true).lastBlockedAttemptDate = time.now();
    add("Quiet", 10, false);

    time.advance(3);
    EXPECT_TRUE(rowOf("Blocked").showsBlockedDot);
    EXPECT_FALSE(rowOf("Allowed").showsBlockedDot);
    EXPECT_FALSE(rowOf("Quiet").showsBlockedDot);
    time.advance(8);  // 11 s after the attempt
    EXPECT_FALSE(rowOf("Blocked").showsBlockedDot);
}

TEST_F(ApplicationRowsTest, AnApplicationThatMayNeverBeBlockedCannotBeToggled) {
    AppEntry& system = add("resolver", 10);
    system.allowBlocking = false;
    // Stops the test if the application did not begin as allowed, since the checks below say that
    // it stays so.
    ASSERT_TRUE(store().isAppAllowed(system.id));

    EXPECT_FALSE(rowOf("resolver").canToggle());
    // Both ways of changing the state have to respect allowBlocking, not only the switch in the
    // row. The profile's blocked list is checked too, so that no entry is left there unnoticed.
    ApplicationRows::toggle(store(), system.id);
    ApplicationRows::setAllowed(store(), system.id, false);
    EXPECT_TRUE(store().isAppAllowed(system.id));
    EXPECT_EQ(store().activeProfile().blockedAppIDs.count(system.id), 0u);

    // An ordinary application goes both ways through the same call, so the refusal above depends
    // on the entry.
    add("editor", 10);
    ApplicationRows::toggle(store(), "/usr/bin/editor");
    EXPECT_FALSE(store().isAppAllowed("/usr/bin/editor"));
    ApplicationRows::toggle(store(), "/usr/bin/editor");
    EXPECT_TRUE(store().isAppAllowed("/usr/bin/editor"));
}

// With loopback off, the second line shows live speeds and is empty when both are zero. With
// loopback on, it shows the loopback counter of the chosen timeframe, even when that is 0 B.
TEST_F(ApplicationRowsTest, TheSecondLineShowsLiveSpeedOrLoopbackBytes) {
    AppEntry& fast = add("fast", 10, true);
    // 1500 is shortened to 1.5K, while 512 stays below 1000 and is shown in bytes.
    fast.currentDownloadBps = 1500;
    fast.currentUploadBps = 512;
    fast.loopbackSessionBytes = 2000;
    fast.loopbackDayBytes = 64000;
    AppEntry& blocked = add("blocked", 10, false);
    blocked.currentUploadBps = 3000;
    add("idle", 10, true);

    const struct {
        const char* name;
        bool loopback;
        CounterTimeframe timeframe;
        std::string text;
        SublineStyle style;
    } cases[] = {
        {"fast", false, CounterTimeframe::session, "↓1.5K ↑512B", SublineStyle::liveSpeed},
        {"blocked", false, CounterTimeframe::session, "↓0 B/s ↑3.0K", SublineStyle::blockedSpeed},
        {"idle", false, CounterTimeframe::session, "", SublineStyle::none},
        {"fast", true, CounterTimeframe::session, "Lo: 2.0 KB", SublineStyle::loopback},
        {"fast", true, CounterTimeframe::day, "Lo: 64.0 KB", SublineStyle::loopback},
        {"idle", true, CounterTimeframe::session, "Lo: 0 B", SublineStyle::loopback},
    };
    for (const auto& c : cases) {
        store().settings.showLoopbackTraffic = c.loopback;
        store().settings.counterTimeframe = c.timeframe;
        const AppRow row = rowOf(c.name);
        EXPECT_EQ(row.sublineText(), c.text) << c.name << " loopback " << c.loopback;
        EXPECT_EQ(row.sublineStyle(), c.style) << c.name << " loopback " << c.loopback;
        // The height depends on the setting alone, so an idle row with an empty second line is as
        // tall as the others.
        EXPECT_EQ(ApplicationRows::rowHeight(store().settings), c.loopback ? 48 : 42);
    }
    // The start is a byte offset into UTF-8 text, as substr needs: the arrow takes 3 bytes, "1.5K"
    // 4 and the space 1, so the upload part begins at 8. A count of characters would give 6 and
    // cut the text too early.
    const std::string line = "↓1.5K ↑512B";
    EXPECT_EQ(line.substr(0, AppRow::uploadPartStart(line)), "↓1.5K ");
}

TEST_F(ApplicationRowsTest, ActionsNameTheirApplicationAndIgnoreOnesThatAreGone) {
    AppEntry& app = add("sync", 5000);
    ApplicationRows::addToLoopbackWhitelist(store(), app.id);
    // The repeat is intended: a second call must not list the application twice.
    ApplicationRows::addToLoopbackWhitelist(store(), app.id);
    EXPECT_EQ(store().settings.loopbackWhitelistAppIDs, std::vector<std::string>{app.id});

    EXPECT_EQ(ApplicationRows::revealPath(store(), app.id), "/usr/bin/sync");
    ApplicationRows::resetCounter(store(), app.id);
    EXPECT_EQ(store().apps.at(app.id).sessionBytes, 0);

    const std::string gone = "/usr/bin/gone";
    // An id without an entry must change nothing. The count of apps below would catch a lookup
    // that creates the missing entry on the way.
    ApplicationRows::addToLoopbackWhitelist(store(), gone);
    ApplicationRows::setAllowed(store(), gone, true);
    ApplicationRows::resetCounter(store(), gone);
    EXPECT_EQ(store().settings.loopbackWhitelistAppIDs.size(), 1u);
    EXPECT_EQ(store().activeProfile().allowedAppIDs.count(gone), 0u);
    EXPECT_EQ(store().apps.count(gone), 0u);
    EXPECT_EQ(ApplicationRows::revealPath(store(), gone), std::nullopt);
    // Only a file path can be shown: not none, nor a bare name (an earlier version's entry of a
    // process whose path was unknown), which would be looked up in the working folder.
    for (const std::string path : {"", "sync"}) {
        store().apps.at(app.id).path = path;
        EXPECT_EQ(ApplicationRows::revealPath(store(), app.id), std::nullopt) << path;
        EXPECT_EQ(ApplicationRows::row(store(), store().apps.at(app.id), Date{}).filePath(), std::nullopt) << path;
    }
}

// The choices arrive as strings, and one that matches no known value leaves the setting as it was.
// Known values are written with stringValue, so the test does not repeat their spelling.
TEST_F(ApplicationRowsTest, MenuChoicesStoreKnownValuesOnly) {
    store().settings.sortMode = AppSortMode::name;
    ApplicationRows::chooseSortMode(store(), "Name");
    ApplicationRows::chooseSortMode(store(), "");
    EXPECT_EQ(store().settings.sortMode, AppSortMode::name);
    ApplicationRows::chooseSortMode(store(), std::string(stringValue(AppSortMode::recentActivity)));
    EXPECT_EQ(store().settings.sortMode, AppSortMode::recentActivity);

    ApplicationRows::chooseTimeframe(store(), "week");
    // Still the timeframe the store started with, as "week" is not among the known ones.
    EXPECT_EQ(store().settings.counterTimeframe, CounterTimeframe::session);
    ApplicationRows::chooseTimeframe(store(), std::string(stringValue(CounterTimeframe::month)));
    EXPECT_EQ(store().settings.counterTimeframe, CounterTimeframe::month);
}

}  // namespace
}  // namespace quorvel::shell
