#include <gtest/gtest.h>

#include "platform/sockdiag/SocketByteCounter.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::sockdiag {
namespace {

class FakeKernel final : public SocketCounterKernel {
public:
    std::map<std::uint64_t, TcpSocketCounters> open;
    std::vector<TcpSocketCounters> closed;
    bool fails = false;

    std::optional<std::vector<TcpSocketCounters>> openSockets() override {
        if (fails) return std::nullopt;
        std::vector<TcpSocketCounters> list;
        for (const auto& [cookie, socket] : open) list.push_back(socket);
        return list;
    }
    std::vector<TcpSocketCounters> closedSockets() override { return std::exchange(closed, {}); }

    void set(std::uint64_t cookie, std::uint32_t inode, std::uint64_t in, std::uint64_t out,
             std::uint32_t uid = 1000) {
        open[cookie] = {cookie, inode, uid, in, out};
    }
    // The socket is destroyed with these final counters; `heard` whether its close message arrives.
    void close(std::uint64_t cookie, std::uint64_t in, std::uint64_t out, bool heard = true) {
        if (heard) closed.push_back({cookie, 0, 0, in, out});
        open.erase(cookie);
    }
};

class FakeProcesses final : public SocketCounterProcesses {
public:
    struct Entry {
        std::string comm;
        std::uint64_t startTime;
        std::string path;
        std::set<std::uint32_t> inodes;
    };
    std::map<std::int32_t, Entry> table;
    int ownerLookups = 0;

    std::set<std::uint32_t> visibleUids{1000};
    std::set<std::int32_t> lastLikely;
    std::map<std::uint32_t, std::int32_t> socketOwners(const std::set<std::uint32_t>& inodes,
                                                       const std::set<std::int32_t>& likely) override {
        ++ownerLookups;
        lastLikely = likely;
        std::map<std::uint32_t, std::int32_t> owners;
        for (const auto& [pid, entry] : table)
            for (const auto inode : entry.inodes)
                if (inodes.contains(inode)) owners.emplace(inode, pid);
        return owners;
    }
    bool canSeeProcessesOf(std::uint32_t uid) override { return visibleUids.contains(uid); }
    std::optional<process::ProcessStat> stat(std::int32_t pid) override {
        const auto found = table.find(pid);
        if (found == table.end()) return std::nullopt;
        return process::ProcessStat{found->second.comm, found->second.startTime};
    }
    std::optional<std::string> executablePath(std::int32_t pid) override {
        const auto found = table.find(pid);
        return found == table.end() ? std::nullopt : std::optional(found->second.path);
    }
};

struct Row {
    std::int32_t pid;
    std::string name;
    std::uint64_t in;
    std::uint64_t out;
    bool exited;
    bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.pid << " " << r.name << " " << r.in << "/" << r.out << (r.exited ? " exited" : "") << "}";
}

class SocketByteCounterTest : public ::testing::Test {
protected:
    FakeKernel kernel;
    FakeProcesses processes;
    test::ManualClock clock;
    SocketByteCounter counter{kernel, processes, clock};

    std::vector<Row> sample() {
        const auto result = counter.sample();
        EXPECT_TRUE(result);
        std::vector<Row> rows;
        if (result)
            for (const auto& p : *result) rows.push_back({p.pid, p.name, p.bytesIn, p.bytesOut, p.exited});
        return rows;
    }
};

TEST_F(SocketByteCounterTest, ClosedSocketsKeepTheirFinalCountersAndTotalsNeverGoBack) {
    processes.table[10] = {"curl\n", 1, "/usr/bin/curl", {501, 502}};
    kernel.set(1, 501, 100, 10);
    kernel.set(2, 502, 200, 20);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 300, 30, false}}));
    // Socket 1 moved 50 more bytes and closed between samples; its close message says so.
    kernel.close(1, 150, 10);
    kernel.set(2, 502, 210, 20);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
    // Socket 2 vanished without a close message: what was last seen of it stays counted, and
    // becomes final once its message is given up.
    kernel.close(2, 999, 999, false);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
    clock.advance(SocketByteCounter::kCloseMessageWait);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
    // A close message coming after that is not counted twice.
    kernel.closed.push_back({2, 0, 0, 999, 999});
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
}

TEST_F(SocketByteCounterTest, EndedProcessIsReportedOnceMoreUnderItsRememberedIdentity) {
    processes.table[10] = {"fetch", 1, "/opt/fetch", {501}};
    kernel.set(1, 501, 0, 0);
    sample();
    kernel.close(1, 4000, 70);
    processes.table.erase(10);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "fetch", 4000, 70, true}}));
    EXPECT_EQ(counter.exitedExecutablePath(10), "/opt/fetch");
    EXPECT_TRUE(sample().empty());
    EXPECT_FALSE(counter.exitedExecutablePath(10));
}

// The kernel announces a destroyed socket some time after it left the dumps: a connection torn
// down right after its owner ended is announced only after the sample that saw the owner gone.
TEST_F(SocketByteCounterTest, LateCloseMessagesCountForTheOwnersEvenAfterTheyEnded) {
    processes.table[10] = {"parent", 1, "/bin/parent", {501}};
    processes.table[11] = {"child", 2, "/bin/child", {502}};
    kernel.set(1, 501, 5, 0);
    kernel.set(2, 502, 0, 5);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 5, 0, false}, {11, "child", 0, 5, false}}));
    processes.table.erase(11);
    kernel.close(1, 400005, 0, false);
    kernel.close(2, 0, 400005, false);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 5, 0, false}, {11, "child", 0, 5, true}}));
    kernel.closed = {{1, 0, 0, 400005, 0}, {2, 0, 0, 0, 400005}};
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 400005, 0, false}, {11, "child", 0, 400005, true}}));
    EXPECT_EQ(counter.exitedExecutablePath(11), "/bin/child");
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 400005, 0, false}}));
}

TEST_F(SocketByteCounterTest, SocketClosingInTheBackgroundCountsForItsEndedOwner) {
    processes.table[11] = {"child", 2, "/bin/child", {502}};
    kernel.set(2, 502, 0, 100);
    sample();
    // Still sending what the child wrote before it ended, held by no process.
    processes.table.erase(11);
    kernel.set(2, 0, 0, 300000);
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "child", 0, 300000, true}}));
    kernel.set(2, 0, 0, 400000);
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "child", 0, 400000, true}}));
    kernel.close(2, 0, 400005);
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "child", 0, 400005, true}}));
    EXPECT_TRUE(sample().empty());
}

TEST_F(SocketByteCounterTest, EndedProcessIsLetGoWhenItsPidIsReusedOrAfterAWhile) {
    processes.table[11] = {"old", 1, "/bin/old", {502}};
    processes.table[12] = {"lingering", 1, "/bin/lingering", {503}};
    kernel.set(2, 502, 0, 10);
    kernel.set(3, 503, 0, 1);
    sample();
    processes.table.clear();
    kernel.close(2, 0, 50, false);
    kernel.set(3, 0, 0, 2);  // closing in the background for good
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "old", 0, 10, true}, {12, "lingering", 0, 2, true}}));
    // A new process under pid 11: the old one's late close message is counted for no one.
    processes.table[11] = {"new", 2, "/bin/new", {504}};
    kernel.set(4, 504, 7, 7);
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "new", 7, 7, false}, {12, "lingering", 0, 2, true}}));
    kernel.closed.push_back({2, 0, 0, 0, 50});
    clock.advance(SocketByteCounter::kEndedProcessMemory);
    kernel.set(3, 0, 0, 3);
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "new", 7, 7, false}, {12, "lingering", 0, 3, true}}));
    kernel.set(3, 0, 0, 4);
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "new", 7, 7, false}}));
    EXPECT_FALSE(counter.exitedExecutablePath(12));
}

TEST_F(SocketByteCounterTest, ReusedPidStartsFromNothingAfterTheEndedProcessIsReported) {
    processes.table[10] = {"old", 1, "/bin/old", {501}};
    kernel.set(1, 501, 500, 500);
    sample();
    kernel.close(1, 600, 500);
    processes.table[10] = {"new", 2, "/bin/new", {502}};
    kernel.set(2, 502, 5, 5);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "old", 600, 500, true}}));
    EXPECT_EQ(counter.exitedExecutablePath(10), "/bin/old");
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "new", 5, 5, false}}));
}

TEST_F(SocketByteCounterTest, SocketOutlivingItsOwnerCountsOnForTheNextHolder) {
    processes.table[10] = {"parent", 1, "/bin/parent", {501}};
    kernel.set(1, 501, 100, 0);
    sample();
    processes.table.erase(10);
    processes.table[11] = {"child", 5, "/bin/child", {501}};
    kernel.set(1, 501, 130, 0);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 130, 0, true}}));
    kernel.set(1, 501, 175, 0);
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "child", 45, 0, false}}));
}

TEST_F(SocketByteCounterTest, SocketsNoOneVisibleHoldsAreNotLookedUpAgain) {
    kernel.set(1, 777, 100, 100);       // held by a process that cannot be looked into
    kernel.set(2, 0, 100, 100);         // an orphan closing in the background
    kernel.set(3, 778, 100, 100, 0);    // another user's: not even looked for
    EXPECT_TRUE(sample().empty());
    EXPECT_TRUE(sample().empty());
    EXPECT_EQ(processes.ownerLookups, 1);
    // Known holders are looked into first.
    processes.table[10] = {"a", 1, "/bin/a", {501, 502}};
    kernel.set(4, 501, 1, 1);
    sample();
    kernel.set(5, 502, 1, 1);
    sample();
    EXPECT_EQ(processes.lastLikely, std::set<std::int32_t>{10});
}

TEST_F(SocketByteCounterTest, NameFollowsAnExecAndAFailedDumpIsNoSample) {
    processes.table[10] = {"sh", 1, "/bin/sh", {501}};
    kernel.set(1, 501, 1, 1);
    sample();
    processes.table[10] = {"python3", 1, "/usr/bin/python3", {501}};
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "python3", 1, 1, false}}));
    kernel.fails = true;
    EXPECT_FALSE(counter.sample());
}

TEST(NettopText, NamesCannotBreakTheLineShape) {
    std::vector<ProcessTraffic> processes(5);
    processes[0] = {7, "evil,victim.4242", "", 1, 2, false};
    processes[1] = {8, "two\nlines", "", 3, 4, false};
    processes[2] = {9, "bad\xFFutf8", "", 5, 6, false};
    processes[3] = {10, "", "", 7, 8, false};
    processes[4] = {11, "tab\tdel\x7F", "", 18446744073709551615u, 0, true};
    EXPECT_EQ(renderNettopText(processes),
              ",bytes_in,bytes_out,\n"
              "evil_victim.4242.7,1,2,\n"
              "two_lines.8,3,4,\n"
              "bad\xEF\xBF\xBDutf8.9,5,6,\n"
              "_.10,7,8,\n"
              "tab_del_.11,9223372036854775807,0,\n");
}

}  // namespace
}  // namespace quorvel::sockdiag
