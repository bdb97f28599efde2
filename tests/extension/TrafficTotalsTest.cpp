/*
 * Checks how TrafficTotals turns socket records into figures per process, using fake sources and a
 * clock that moves only when told, so time limits are tested to the exact unit. Each test changes
 * the fake records, collects, and then looks at the reported processes or at the cookies that were
 * deleted. Nothing changes in the totals between collections, so the order of setting, advancing
 * and collecting is what each test is about.
 */
#include "extension/TrafficTotals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>

#include "tests/extension/TrafficFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::extension {
namespace {

using test::FakeProcesses;
using test::FakeSockets;

class TrafficTotalsTest : public ::testing::Test {
protected:
    // Takes a new snapshot without collecting. The pointer leads into `last_`, so the next call
    // invalidates it; a test must finish with one result before it looks up another.
    const CountedProcess* find(std::int32_t pid, std::uint64_t start,
                                       std::optional<std::uint32_t> visibleTo = std::nullopt) {
        last_ = totals_.processes(visibleTo);
        auto it = std::find_if(last_.begin(), last_.end(),
                               [&](const auto& p) { return p.pid == pid && p.startTime == start; });
        return it == last_.end() ? nullptr : &*it;
    }

    quorvel::test::ManualClock clock_;
    FakeSockets sockets_;
    FakeProcesses processes_;
    // Declared after the fakes and the clock because it is built from them and keeps using them.
    TrafficTotals totals_{sockets_, processes_, clock_};
    std::vector<CountedProcess> last_;
};

TEST_F(TrafficTotalsTest, SumsEverySocketOfAProcessAndKeepsClosedSocketsFiguresAfterTheyAreDeleted) {
    processes_.running[10] = {500, "curl", "/usr/bin/curl"};
    // Both sockets carry pid 10 and start time 500, and that pair makes them one process.
    sockets_.socket(1, 10, 500).bytesOut = 100;
    sockets_.map[1].peer = sockdiag::IpAddress::fromText("203.0.113.9").value();
    sockets_.socket(2, 10, 500).bytesIn = 40;
    sockets_.map[2].peer = sockdiag::IpAddress::fromText("::1").value();
    totals_.collect();
    auto* p = find(10, 500);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "curl");
    EXPECT_EQ(p->executablePath, "/usr/bin/curl");
    EXPECT_EQ(p->bytesIn, 40);
    EXPECT_EQ(p->bytesOut, 100);
    EXPECT_FALSE(p->exited);
    EXPECT_EQ(p->peers, (std::vector<std::string>{"203.0.113.9", "::1"}));

    // Socket 1 closes, sends its last bytes, then settles; only then is it deleted.
    sockets_.map[1].closed = true;
    sockets_.map[1].bytesOut = 150;
    totals_.collect();
    EXPECT_EQ(find(10, 500)->peers, std::vector<std::string>{"::1"}) << "a closed socket connects to nothing";
    // The settling time runs from the collection that first saw the socket closed. One unit short
    // of it the record must stay, and at exactly that time it goes.
    clock_.advance(TrafficTotals::kClosedSettle - 1);
    totals_.collect();
    EXPECT_TRUE(sockets_.forgotten.empty());
    clock_.advance(1);
    totals_.collect();
    EXPECT_EQ(sockets_.forgotten, std::vector<std::uint64_t>{1});
    // Socket 1 is gone by now, so its 150 bytes must come from the folded figures while socket 2
    // goes on counting from its record.
    sockets_.map[2].bytesIn = 60;
    totals_.collect();
    p = find(10, 500);
    EXPECT_EQ(p->bytesIn, 60);
    EXPECT_EQ(p->bytesOut, 150);
}

// Counters that the kernel calls final go without waiting for them to settle: a closed TCP
// connection's at once, a datagram socket's once a collection found nothing more after its close
// (a datagram it sent just before may still be waiting for its verdict). What is folded stays.
TEST_F(TrafficTotalsTest, FinalCountersAreDeletedAsSoonAsNothingMoreCanBeCounted) {
    const struct {
        const char* what;
        std::uint8_t protocol;
        bool final;
        bool lateDatagram;
        int collectionsUntilDeleted;  // after the one that first sees it closed
    } cases[] = {
        {"tcp at its close", IPPROTO_TCP, true, false, 0},
        {"udp", IPPROTO_UDP, true, false, 1},
        {"udp with a datagram counted after the close", IPPROTO_UDP, true, true, 2},
        {"tcp still closing waits to settle", IPPROTO_TCP, false, false, -1},
    };
    std::uint64_t cookie = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own cookie, so nothing remembered of an earlier socket can affect it.
        ++cookie;
        processes_.running[10] = {500, "p", "/p"};
        auto& s = sockets_.socket(cookie, 10, 500);
        s.protocol = c.protocol;
        s.bytesOut = 10;
        totals_.collect();
        // The process is the same in all cases and its figures add up, so each case measures from
        // here: 10 in the first, 30 in the second.
        const std::int64_t before = find(10, 500)->bytesOut;
        s.closed = true;
        s.final = c.final;
        s.bytesOut = 20;
        sockets_.forgotten.clear();
        int collections = 0;
        // The collection in the loop's initializer is the one that first sees the close; the loop
        // counts those after it. With the late datagram, the first finds 10 more bytes and the
        // second finds nothing and deletes, giving 2. Once deleted, the record that `s` refers to
        // no longer exists.
        for (totals_.collect(); sockets_.forgotten.empty() && collections < 3; ++collections) {
            if (c.lateDatagram && collections == 0) sockets_.map[cookie].bytesOut = 30;
            totals_.collect();
        }
        // A case marked -1 must survive all three collections. The clock stands still, so settling
        // cannot delete it either.
        EXPECT_EQ(collections, c.collectionsUntilDeleted < 0 ? 3 : c.collectionsUntilDeleted);
        EXPECT_EQ(find(10, 500)->bytesOut, before + (c.lateDatagram ? 20 : 10));
        // Clears a record that was not deleted, and collects so that the next case starts without
        // it.
        sockets_.map.erase(cookie);
        totals_.collect();
    }
}

TEST_F(TrafficTotalsTest, AReusedPidStartsAfreshAndTheEndedProcessIsReportedUntilItsMemoryRunsOut) {
    processes_.running[10] = {500, "old", "/bin/old"};
    sockets_.socket(1, 10, 500).bytesOut = 1000;
    totals_.collect();
    sockets_.map[1].closed = true;
    // The same pid with another start time is another process, so the figures must not run
    // together.
    processes_.running[10] = {900, "new", "/bin/new"};
    sockets_.socket(2, 10, 900).bytesOut = 7;
    totals_.collect();
    const auto* old = find(10, 500);
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->exited);
    EXPECT_EQ(old->executablePath, "/bin/old");
    EXPECT_EQ(old->bytesOut, 1000);
    const auto* fresh = find(10, 900);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->exited);
    EXPECT_EQ(fresh->bytesOut, 7);

    // The memory of an ended process runs from the collection that found it gone, and its limit is
    // exact: kept one unit before, dropped on reaching it.
    clock_.advance(TrafficTotals::kEndedProcessMemory - 1);
    totals_.collect();
    EXPECT_NE(find(10, 500), nullptr);
    clock_.advance(1);
    totals_.collect();
    EXPECT_EQ(find(10, 500), nullptr);
    EXPECT_NE(find(10, 900), nullptr);
}

TEST_F(TrafficTotalsTest, AProcessGoneBeforeItsFirstCollectionIsNamedByWhatWasRecordedWhenItRan) {
    // Keyed by inode, which the fake sets equal to the pid. No running process 10 exists, so this
    // record is the only source of a path.
    processes_.recorded[10] = "/opt/tool/bin/fetch";
    auto& s = sockets_.socket(1, 10, 500);
    s.comm = "fetch";
    s.bytesOut = 512;
    s.closed = true;
    totals_.collect();
    const auto* p = find(10, 500);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "fetch");
    EXPECT_EQ(p->executablePath, "/opt/tool/bin/fetch");
    EXPECT_TRUE(p->exited);
    EXPECT_EQ(p->bytesOut, 512);

    // Another process now has the pid: /proc describes it, not the one that sent.
    processes_.running[11] = {777, "other", "/bin/other"};
    // The socket's start time is 500 but pid 11 now started at 777. The name therefore falls back
    // to the record's own, and the path stays empty as none was recorded for that inode.
    sockets_.socket(2, 11, 500).bytesIn = 1;
    totals_.collect();
    EXPECT_EQ(find(11, 500)->name, "comm11");
    EXPECT_EQ(find(11, 500)->executablePath, "");
}

TEST_F(TrafficTotalsTest, FiguresNeverGoDownEvenWhenTheKernelsCountersDo) {
    processes_.running[10] = {500, "p", "/p"};
    sockets_.socket(1, 10, 500).bytesIn = 100;
    totals_.collect();
    sockets_.map[1].bytesIn = 20;  // not expected of the programs, and must not subtract
    totals_.collect();
    EXPECT_EQ(find(10, 500)->bytesIn, 100);
    sockets_.map.erase(1);  // vanished without being folded: what was counted stays
    totals_.collect();
    EXPECT_EQ(find(10, 500)->bytesIn, 100);
}

TEST_F(TrafficTotalsTest, AUserSeesOnlyTheirOwnProcesses) {
    processes_.running[10] = {1, "a", "/a"};
    processes_.running[20] = {1, "b", "/b"};
    sockets_.socket(1, 10, 1, 1000);
    sockets_.socket(2, 20, 1, 1001);
    totals_.collect();
    EXPECT_EQ(totals_.processes(std::nullopt).size(), 2u);
    // The two processes differ in owner: uid 1000 has pid 10 and uid 1001 has pid 20, so the
    // filter must leave exactly one.
    const auto mine = totals_.processes(1000u);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].pid, 10);
}

TEST_F(TrafficTotalsTest, ProcessesHoldingOpenSocketsAreNotLookedUpEachCollection) {
    for (std::uint32_t pid = 1; pid <= 50; ++pid) {
        processes_.running[static_cast<std::int32_t>(pid)] = {pid, "p", "/p"};
        sockets_.socket(pid, pid, pid);
    }
    totals_.collect();
    // Compared with the second collection: sockets still open must be enough to treat their
    // processes as running, with no further start time lookups.
    const int afterFirst = processes_.statReads;
    totals_.collect();
    EXPECT_EQ(processes_.statReads, afterFirst);
}

// The periodic collection reads the counters only when there may be some to delete.
TEST_F(TrafficTotalsTest, CollectsWhenClosedOnlyWhileClosedSocketsWaitToGo) {
    processes_.running[10] = {500, "p", "/p"};
    sockets_.socket(1, 10, 500).protocol = IPPROTO_TCP;
    totals_.collect();
    const int reads = sockets_.reads;
    EXPECT_FALSE(totals_.collectWhenClosed());
    EXPECT_EQ(sockets_.reads, reads) << "read with nothing closed";

    // Closed, not yet at its end: read at each pass until it is final and deleted.
    sockets_.map[1].closed = true;
    // The fake does not link this count to the record's flag, so both are set.
    ++sockets_.closed;
    EXPECT_TRUE(totals_.collectWhenClosed());
    EXPECT_TRUE(totals_.collectWhenClosed());
    EXPECT_EQ(sockets_.reads, reads + 2);
    sockets_.map[1].final = true;
    totals_.collectWhenClosed();
    EXPECT_EQ(sockets_.forgotten, std::vector<std::uint64_t>{1});
    // `closed` still stands at 1, but no closed socket is waiting any more, so this fourth pass
    // must not read: three reads in all.
    totals_.collectWhenClosed();
    EXPECT_EQ(sockets_.reads, reads + 3);
}

}  // namespace
}  // namespace quorvel::extension
