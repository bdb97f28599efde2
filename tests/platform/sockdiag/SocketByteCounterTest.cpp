/*
 * Drives the byte counter with made-up kernel and process tables, so that dumps, close messages
 * and process ends meet in exactly the order a test wants. A test edits the tables, calls
 * sample(), and compares the outcome; one call is one round of the counter, which sees the tables
 * as they stand at that moment. The fixture shortens the result to rows of running totals and
 * keeps the full result for checks of paths, start times and peers. Waiting limits are passed by
 * advancing a manual clock. The last test works on the table of address owners alone.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "platform/sockdiag/SocketByteCounter.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::sockdiag {
namespace {

Endpoint endpoint(const std::string& address, std::uint16_t port) {
    return {IpAddress::fromText(address).value(), port};
}
SocketTuple tcp(const std::string& local, std::uint16_t localPort, const std::string& remote,
                std::uint16_t remotePort) {
    return {IPPROTO_TCP, endpoint(local, localPort), endpoint(remote, remotePort)};
}

// Sockets are keyed by cookie, which stays the same for a socket's whole life while its inode may
// drop to 0. Being maps, the tables list their sockets in cookie order. An entry stays in the
// dumps until a test replaces or removes it.
class FakeKernel final : public SocketCounterKernel {
public:
    std::map<std::uint64_t, TcpSocketCounters> open;
    std::map<std::uint64_t, TcpSocketCounters> listening;
    std::vector<TcpSocketCounters> closed;
    // Makes the four dumps fail together; close messages are still delivered.
    bool fails = false;

    std::optional<std::vector<TcpSocketCounters>> openSockets() override { return list(open); }
    std::optional<std::vector<TcpSocketCounters>> listeningSockets() override { return list(listening); }
    // Hands over the queued messages and empties the queue, so that a message is heard by one
    // sample and not repeated to the next.
    std::vector<TcpSocketCounters> closedSockets() override { return std::exchange(closed, {}); }
    std::optional<std::vector<TcpSocketCounters>> connectedDatagramSockets() override { return list(datagrams); }

    std::map<std::uint64_t, TcpSocketCounters> datagrams;
    // Takes the tuple by value and turns it into a UDP one, so tests can build it with tcp(). The
    // byte counters stay 0: datagram sockets serve the tests of peers, not of traffic.
    void datagram(std::uint64_t cookie, std::uint32_t inode, SocketTuple tuple, std::uint32_t uid = 1000) {
        tuple.protocol = IPPROTO_UDP;
        datagrams[cookie] = {cookie, inode, uid, 0, 0, tuple};
    }

    // Replaces the whole entry, so a uid or tuple left out falls back to its default instead of
    // keeping the earlier value. Inode 0 stands for a socket that no process holds any more.
    void set(std::uint64_t cookie, std::uint32_t inode, std::uint64_t in, std::uint64_t out,
             std::uint32_t uid = 1000, SocketTuple tuple = {}) {
        open[cookie] = {cookie, inode, uid, in, out, tuple};
    }
    void listen(std::uint64_t cookie, std::uint32_t inode, const Endpoint& local, std::uint32_t uid = 1000) {
        listening[cookie] = {cookie, inode, uid, 0, 0, {IPPROTO_TCP, local, {}}};
    }
    // The socket is destroyed with these final counters; `heard` whether its close message arrives.
    void close(std::uint64_t cookie, std::uint64_t in, std::uint64_t out, bool heard = true) {
        // The message carries inode 0, so the counter has to recognise the socket by its cookie.
        // User and addresses are copied from the open entry before that is erased.
        const auto found = open.find(cookie);
        const TcpSocketCounters socket = found == open.end() ? TcpSocketCounters{} : found->second;
        if (heard) closed.push_back({cookie, 0, socket.uid, in, out, socket.tuple});
        open.erase(cookie);
    }
    // The close message of a socket no dump saw.
    void closeUnseen(std::uint64_t cookie, const SocketTuple& tuple, std::uint64_t in, std::uint64_t out,
                     std::uint32_t uid = 1000) {
        closed.push_back({cookie, 0, uid, in, out, tuple});
    }

private:
    std::optional<std::vector<TcpSocketCounters>> list(const std::map<std::uint64_t, TcpSocketCounters>& sockets) {
        if (fails) return std::nullopt;
        std::vector<TcpSocketCounters> result;
        for (const auto& [cookie, socket] : sockets) result.push_back(socket);
        return result;
    }
};

class FakeProcesses final : public SocketCounterProcesses {
public:
    // The start time tells two processes under one pid apart: a new start time means the pid was
    // reused, while a new name or path with the same start time is an exec.
    struct Entry {
        std::string comm;
        std::uint64_t startTime;
        std::string path;
        std::set<std::uint32_t> inodes;
    };
    std::map<std::int32_t, Entry> table;
    int ownerLookups = 0;

    // Matches the default uid of the fake sockets. A test gives a socket uid 0 to make it another
    // user's.
    std::set<std::uint32_t> visibleUids{1000};
    std::set<std::int32_t> lastLikely;
    // Pids are walked in ascending order and emplace keeps the first entry, so the lowest pid wins
    // a shared inode: with 601 held by pids 1 and 30, the answer is 1. The `likely` hint is only
    // recorded and does not change the search.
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
    // An empty result is how the counter learns that a process has ended. The name is passed on
    // exactly as the test wrote it, trailing newline included.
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
// googletest picks this up to print rows when a comparison fails, for example {10 curl 300/30}.
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.pid << " " << r.name << " " << r.in << "/" << r.out << (r.exited ? " exited" : "") << "}";
}

class SocketByteCounterTest : public ::testing::Test {
protected:
    FakeKernel kernel;
    FakeProcesses processes;
    quorvel::test::ManualClock clock;
    // Declared after the fakes and the clock because members are built in order of declaration and
    // the counter is constructed from those three.
    SocketByteCounter counter{kernel, processes, clock};

    // A connection to a server listening on port 80 of every address.
    const SocketTuple accepted = tcp("10.0.0.2", 80, "10.0.0.7", 50000);
    /// Pid 10 listens on port 80 (socket inode 601) and holds socket inode 501.
    void startServer() {
        processes.table[10] = {"server", 1, "/bin/server", {601, 501}};
        kernel.listen(90, 601, endpoint("0.0.0.0", 80));
    }

    // One round of the counter. A failed sample is recorded as a test failure and continues as an
    // empty list. Rows keep the counter's order, so the expected lists check that too.
    std::vector<Row> sample() {
        const auto result = counter.sample();
        EXPECT_TRUE(result);
        last = result.value_or(std::vector<ProcessTraffic>{});
        std::vector<Row> rows;
        for (const auto& p : last) rows.push_back({p.pid, p.name, p.bytesIn, p.bytesOut, p.exited});
        return rows;
    }
    /// What the last sample said of `pid`.
    const ProcessTraffic* reported(std::int32_t pid) const {
        // The pointer leads into `last` and is good only until the next call of sample().
        for (const auto& p : last)
            if (p.pid == pid) return &p;
        return nullptr;
    }
    std::string pathOf(std::int32_t pid) const {
        const ProcessTraffic* p = reported(pid);
        return p ? p->executablePath : "(not reported)";
    }

    std::vector<ProcessTraffic> last;
};

// The name is given with a trailing newline and has to be reported without it.
TEST_F(SocketByteCounterTest, ClosedSocketsKeepTheirFinalCountersAndTotalsNeverGoBack) {
    processes.table[10] = {"curl\n", 1, "/usr/bin/curl", {501, 502}};
    kernel.set(1, 501, 100, 10);
    kernel.set(2, 502, 200, 20);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 300, 30, false}}));
    // Socket 1 moved 50 more bytes and closed between samples; its close message says so.
    kernel.close(1, 150, 10);
    kernel.set(2, 502, 210, 20);
    // Socket 1 ends at 150 and socket 2 stands at 210, which makes 360. The final counters replace
    // what was seen before; adding them to the earlier 100 would give 460.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
    // Socket 2 vanished without a close message: what was last seen of it stays counted, and
    // becomes final once its message is given up.
    kernel.close(2, 999, 999, false);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
    clock.advance(SocketByteCounter::kCloseMessageWait);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
    // A close message coming after that is not counted twice.
    kernel.closed.push_back({2, 0, 0, 999, 999, {}});
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "curl", 360, 30, false}}));
}

TEST_F(SocketByteCounterTest, EndedProcessIsReportedOnceMoreUnderItsRememberedIdentity) {
    processes.table[10] = {"fetch", 1, "/opt/fetch", {501}};
    kernel.set(1, 501, 0, 0);
    // Teaches the counter that pid 10 holds inode 501. The later close message has inode 0 and the
    // process is gone by then, so the owner can only come from this memory.
    sample();
    kernel.close(1, 4000, 70);
    processes.table.erase(10);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "fetch", 4000, 70, true}}));
    EXPECT_EQ(pathOf(10), "/opt/fetch");
    EXPECT_TRUE(sample().empty());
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
    // Both sockets have left the dump without a message, so they count with the values last seen,
    // 5 each.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 5, 0, false}, {11, "child", 0, 5, true}}));
    kernel.closed = {{1, 0, 0, 400005, 0, {}}, {2, 0, 0, 0, 400005, {}}};
    // The messages replace those 5 bytes by the final 400005. That is enough to report the ended
    // child a second time, with its new total; the next sample has nothing more to say of it.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 400005, 0, false}, {11, "child", 0, 400005, true}}));
    EXPECT_EQ(pathOf(11), "/bin/child");
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 400005, 0, false}}));
}

TEST_F(SocketByteCounterTest, SocketClosingInTheBackgroundCountsForItsEndedOwner) {
    processes.table[11] = {"child", 2, "/bin/child", {502}};
    kernel.set(2, 502, 0, 100);
    sample();
    // Still sending what the child wrote before it ended, held by no process.
    processes.table.erase(11);
    // Inode 0 with a known cookie: the socket keeps the owner it had, although no process holds it
    // now.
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
    // Pid 12 has no new bytes, yet it is reported again while its socket is still in the dump.
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "new", 7, 7, false}, {12, "lingering", 0, 2, true}}));
    kernel.closed.push_back({2, 0, 0, 0, 50, {}});
    clock.advance(SocketByteCounter::kEndedProcessMemory);
    kernel.set(3, 0, 0, 3);
    // The 50 bytes in the late message belong to the ended process, so the new pid 11 stays at
    // 7/7. The sample right after the time limit still reports pid 12.
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "new", 7, 7, false}, {12, "lingering", 0, 3, true}}));
    kernel.set(3, 0, 0, 4);
    // The socket is still in the dump, now with 4 bytes, but its ended owner is past the limit and
    // is no longer reported. Without this, a socket that never finishes closing would keep its row
    // forever.
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "new", 7, 7, false}}));
}

TEST_F(SocketByteCounterTest, ReusedPidStartsFromNothingAfterTheEndedProcessIsReported) {
    processes.table[10] = {"old", 1, "/bin/old", {501}};
    kernel.set(1, 501, 500, 500);
    sample();
    kernel.close(1, 600, 500);
    processes.table[10] = {"new", 2, "/bin/new", {502}};
    kernel.set(2, 502, 5, 5);
    // Two processes share pid 10 here, and one sample reports only one of them. The ended one
    // comes first with its final 600; the new one has already moved 5/5 but waits for the next
    // sample, so the two totals never mix.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "old", 600, 500, true}}));
    EXPECT_EQ(pathOf(10), "/bin/old");
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "new", 5, 5, false}}));
}

TEST_F(SocketByteCounterTest, SocketOutlivingItsOwnerCountsOnForTheNextHolder) {
    processes.table[10] = {"parent", 1, "/bin/parent", {501}};
    kernel.set(1, 501, 100, 0);
    sample();
    processes.table.erase(10);
    processes.table[11] = {"child", 5, "/bin/child", {501}};
    kernel.set(1, 501, 130, 0);
    // The dump still shows the socket held: the parent's end shows at the next full check.
    for (int i = 1; i < SocketByteCounter::kFullCheckEvery; ++i)
        EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 130, 0, false}}));
    // This is sample number `kFullCheckEvery` after the first one, and the one that notices the
    // parent is gone.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "parent", 130, 0, true}}));
    kernel.set(1, 501, 175, 0);
    // The child gets only what was moved since the hand-over: 175 - 130 = 45. The first 130 bytes
    // stay with the parent, so no byte counts twice.
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "child", 45, 0, false}}));
}

TEST_F(SocketByteCounterTest, SocketsNoOneVisibleHoldsAreNotLookedUpAgain) {
    kernel.set(1, 777, 100, 100);       // held by a process that cannot be looked into
    kernel.set(2, 0, 100, 100);         // an orphan closing in the background
    kernel.set(3, 778, 100, 100, 0);    // another user's: not even looked for
    EXPECT_TRUE(sample().empty());
    EXPECT_TRUE(sample().empty());
    // One lookup serves both samples: inode 777 had no holder the first time, and the counter
    // remembers that instead of asking again.
    EXPECT_EQ(processes.ownerLookups, 1);
    // Known holders are looked into first.
    processes.table[10] = {"a", 1, "/bin/a", {501, 502}};
    kernel.set(4, 501, 1, 1);
    sample();
    kernel.set(5, 502, 1, 1);
    sample();
    // Pid 10 became a known holder through inode 501, so it is passed as a hint when the new inode
    // 502 has to be found.
    EXPECT_EQ(processes.lastLikely, std::set<std::int32_t>{10});
}

// Whether a process still runs is asked cheaply each time; its start time and program are read
// again only every so often, which is when an exec shows.
TEST_F(SocketByteCounterTest, AnExecShowsAtTheNextFullCheckAndAFailedDumpIsNoSample) {
    processes.table[10] = {"sh", 1, "/bin/sh", {501}};
    kernel.set(1, 501, 1, 1);
    sample();
    processes.table[10] = {"python3", 1, "/usr/bin/python3", {501}};
    // The first sample has just read the name, so the old one shows for one sample fewer than
    // `kFullCheckEvery`. With a value of 5 these would be four samples, and the fifth would show
    // the new name.
    for (int i = 1; i < SocketByteCounter::kFullCheckEvery; ++i) {
        EXPECT_EQ(sample(), (std::vector<Row>{{10, "sh", 1, 1, false}}));
    }
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "python3", 1, 1, false}}));
    EXPECT_EQ(pathOf(10), "/usr/bin/python3");
    // An exec keeps the start time, so this is still the same process and its totals go on instead
    // of starting again.
    EXPECT_EQ(reported(10)->startTime, 1u);
    kernel.fails = true;
    // A failed dump gives no result at all. An empty list would look as if no process had any
    // traffic.
    EXPECT_FALSE(counter.sample());
}

TEST_F(SocketByteCounterTest, ReportsThePeersOfTheTcpAndUdpSocketsEachRunningProcessHolds) {
    processes.table[10] = {"browser", 1, "/usr/bin/browser", {501, 502, 503, 701, 702}};
    processes.table[11] = {"resolver", 2, "/usr/bin/resolver", {704}};
    kernel.set(1, 501, 1, 1, 1000, tcp("10.0.0.2", 40000, "203.0.113.7", 443));
    kernel.set(2, 502, 1, 1, 1000, tcp("10.0.0.2", 40001, "203.0.113.7", 443));  // the same peer again
    kernel.set(3, 503, 0, 0, 1000, tcp("0.0.0.0", 40002, "0.0.0.0", 0));         // not connected yet
    kernel.datagram(20, 701, tcp("::", 5000, "2001:db8::1", 443));
    kernel.datagram(21, 702, tcp("::", 5001, "::ffff:127.0.0.1", 53));
    kernel.datagram(22, 0, tcp("::", 5002, "fd00::1", 53));     // held by no process
    kernel.datagram(23, 704, tcp("::", 5003, "192.168.1.1", 53));  // the only socket of its process
    sample();
    // Gives an empty list both for a process without peers and for one that was not reported.
    const auto peersOf = [&](std::int32_t pid) {
        std::vector<std::string> texts;
        if (const ProcessTraffic* p = reported(pid))
            for (const auto& peer : p->peers) texts.push_back(peer.text());
        return texts;
    };
    // Sockets 1 and 2 share one peer, which is listed once, and the unconnected socket 3 adds
    // none. The order follows the addresses, IPv4 before IPv6, and not the cookies. An IPv4
    // address mapped into IPv6 keeps its mapped form.
    EXPECT_EQ(peersOf(10), (std::vector<std::string>{"203.0.113.7", "::ffff:127.0.0.1", "2001:db8::1"}));
    // A process whose only socket is a datagram one is reported too, although no bytes are counted
    // for it.
    EXPECT_EQ(peersOf(11), (std::vector<std::string>{"192.168.1.1"}));
    EXPECT_EQ(pathOf(11), "/usr/bin/resolver");

    // Socket 3 connects; the UDP socket of pid 11 closes, and a child now holds socket 1.
    kernel.set(3, 503, 0, 0, 1000, tcp("10.0.0.2", 40002, "10.0.0.9", 22));
    kernel.datagrams.erase(23);
    sample();
    EXPECT_EQ(peersOf(10), (std::vector<std::string>{"10.0.0.9", "203.0.113.7", "::ffff:127.0.0.1", "2001:db8::1"}));
    EXPECT_TRUE(peersOf(11).empty());
    // An ended process holds nothing.
    processes.table.erase(10);
    for (const std::uint64_t cookie : {1, 2, 3}) kernel.close(cookie, 1, 1);
    kernel.datagrams.erase(20);
    kernel.datagrams.erase(21);
    sample();
    EXPECT_TRUE(peersOf(10).empty());
    // Shows that the empty list above comes from a process reported as ended, and not from one
    // missing in the result.
    EXPECT_TRUE(reported(10)->exited);
}

// One closed connection that no dump saw, with the listeners known at that time. `expected` is
// empty where the bytes must count for no one. The two uids come last so that only the cases with
// another user, uid 0, have to name them.
struct ListenerCase {
    const char* what;
    std::vector<std::pair<std::uint32_t, Endpoint>> listeners;  // inode 601: pid 10, 602: pid 11
    SocketTuple closed;
    std::vector<Row> expected;
    std::uint32_t listenerUid = 1000;
    std::uint32_t closedUid = 1000;
};

TEST_F(SocketByteCounterTest, CloseOfASocketNoDumpSawCountsForTheListenerThatAcceptedIt) {
    const std::vector<Row> server{{10, "server", 700, 30, false}};
    const std::vector<Row> other{{11, "other", 700, 30, false}};
    const std::vector<Row> none;
    // The cases pin down how a listener is matched. The local port must be the listener's: a
    // client end with local port 40000 does not match port 80 just because its peer uses it. An
    // exact address goes before the wildcard, and "::" also takes mapped IPv4 connections. Two
    // processes on the same address and port leave the owner open, so neither is credited.
    const std::vector<ListenerCase> cases = {
        {"every IPv4 address", {{601, endpoint("0.0.0.0", 80)}}, tcp("192.0.2.1", 80, "198.51.100.7", 40000), server},
        {"dual-stack",
         {{601, endpoint("::", 443)}},
         tcp("::ffff:192.0.2.1", 443, "::ffff:198.51.100.7", 40000),
         server},
        {"IPv6", {{601, endpoint("2001:db8::1", 22)}}, tcp("2001:db8::1", 22, "2001:db8::2", 40000), server},
        {"another address", {{601, endpoint("127.0.0.1", 8080)}}, tcp("127.0.0.2", 8080, "127.0.0.1", 40000), none},
        {"the client end", {{601, endpoint("0.0.0.0", 80)}}, tcp("127.0.0.1", 40000, "127.0.0.1", 80), none},
        {"no listener there", {{601, endpoint("0.0.0.0", 80)}}, tcp("192.0.2.1", 81, "198.51.100.7", 40000), none},
        {"IPv6-only beside IPv4",
         {{601, endpoint("0.0.0.0", 80)}, {602, endpoint("::", 80)}},
         tcp("2001:db8::1", 80, "2001:db8::2", 40000),
         other},
        {"exact address before every address",
         {{601, endpoint("0.0.0.0", 80)}, {602, endpoint("127.0.0.1", 80)}},
         tcp("127.0.0.1", 80, "127.0.0.1", 40000),
         other},
        {"port shared by two processes",
         {{601, endpoint("0.0.0.0", 80)}, {602, endpoint("0.0.0.0", 80)}},
         tcp("192.0.2.1", 80, "198.51.100.7", 40000),
         none},
        {"listener of a process out of sight",
         {{601, endpoint("0.0.0.0", 80)}},
         tcp("192.0.2.1", 80, "198.51.100.7", 40000),
         none,
         0},
        {"socket of another user",
         {{601, endpoint("0.0.0.0", 80)}},
         tcp("192.0.2.1", 80, "198.51.100.7", 40000),
         none,
         1000,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh fakes and a fresh counter, hiding the fixture's, keep listeners and totals of one
        // case out of the next. Only the clock is shared.
        FakeKernel kernel;
        FakeProcesses processes;
        SocketByteCounter counter{kernel, processes, clock};
        processes.table[10] = {"server", 1, "/bin/server", {601}};
        processes.table[11] = {"other", 1, "/bin/other", {602}};
        std::uint64_t cookie = 100;
        for (const auto& [inode, local] : c.listeners) kernel.listen(++cookie, inode, local, c.listenerUid);
        // Lets the counter learn the listeners and their owners before the close message comes.
        ASSERT_TRUE(counter.sample());
        kernel.closeUnseen(1, c.closed, 700, 30, c.closedUid);
        const auto result = counter.sample();
        ASSERT_TRUE(result);
        std::vector<Row> rows;
        for (const auto& p : *result) rows.push_back({p.pid, p.name, p.bytesIn, p.bytesOut, p.exited});
        EXPECT_EQ(rows, c.expected);
    }
}

TEST_F(SocketByteCounterTest, SocketNoProcessWasFoundHoldingCountsForTheOwnerItsAddressesTell) {
    const SocketTuple client = tcp("10.0.0.2", 40000, "10.0.0.9", 443);
    processes.table[10] = {"browser", 1, "/bin/browser", {501}};
    processes.table[20] = {"server", 1, "/bin/server", {601}};
    kernel.listen(90, 601, endpoint("0.0.0.0", 8080));
    kernel.set(1, 501, 100, 10, 1000, client);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "browser", 100, 10, false}}));
    kernel.close(1, 100, 10);
    // Let go of before any sample saw its holder: the same addresses as the browser's socket, a
    // connection the server accepted, one held by a process that ended before it was looked for,
    // and one nothing tells about.
    kernel.set(2, 0, 50, 5, 1000, client);
    kernel.set(3, 0, 3000, 70, 1000, tcp("10.0.0.2", 8080, "10.0.0.7", 50000));
    kernel.set(4, 999, 400, 0, 1000, tcp("10.0.0.2", 8080, "10.0.0.7", 50001));
    kernel.set(5, 0, 9999, 9999, 1000, tcp("10.0.0.2", 40001, "10.0.0.9", 443));
    // Socket 2 has the browser's addresses: 100 + 50 = 150 in and 10 + 5 = 15 out. Sockets 3 and 4
    // have the server's local port: 3000 + 400 = 3400 in. The 9999 bytes of socket 5 match neither
    // and are left out, not guessed.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "browser", 150, 15, false}, {20, "server", 3400, 70, false}}));
    // They count on until they close, and their close messages finish them.
    kernel.close(2, 60, 5);
    kernel.close(3, 3500, 70);
    kernel.set(4, 0, 450, 0, 1000, tcp("10.0.0.2", 8080, "10.0.0.7", 50001));
    kernel.close(5, 10000, 10000);
    // Final or newer values replace the earlier ones: 100 + 60 = 160 for the browser, 3500 + 450 =
    // 3950 for the server. Socket 5 stays uncounted when it closes, too.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "browser", 160, 15, false}, {20, "server", 3950, 70, false}}));
}

// The system holds a service's listener too, and is the first holder found.
TEST_F(SocketByteCounterTest, ConnectionsOfAListenerSeveralHoldCountForTheProcessSeenServingThem) {
    processes.table[1] = {"systemd", 1, "/usr/lib/systemd/systemd", {601}};
    processes.table[30] = {"service", 1, "/usr/sbin/service", {601, 502}};
    kernel.listen(90, 601, endpoint("0.0.0.0", 80));
    kernel.set(2, 502, 5, 5, 1000, tcp("10.0.0.2", 80, "10.0.0.7", 49999));
    // The lookup names pid 1 for the listener, but pid 30 holds a connection accepted on it, and
    // that decides who serves the port.
    EXPECT_EQ(sample(), (std::vector<Row>{{30, "service", 5, 5, false}}));
    kernel.closeUnseen(3, accepted, 700, 30);
    // The unseen connection joins the service's own: 5 + 700 = 705 in, 5 + 30 = 35 out. Pid 1 gets
    // no row.
    EXPECT_EQ(sample(), (std::vector<Row>{{30, "service", 705, 35, false}}));
}

TEST_F(SocketByteCounterTest, ListenerOfAnEndedOwnerIsLookedUpAgainAndAReusedPidGetsNothing) {
    processes.table[10] = {"daemon", 1, "/bin/daemon", {601}};
    kernel.listen(90, 601, endpoint("0.0.0.0", 80));
    sample();
    kernel.closeUnseen(1, accepted, 100, 1);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "daemon", 100, 1, false}}));
    // The daemon forked and ended: its child holds the listener, and a new process took its pid.
    processes.table[10] = {"newcomer", 2, "/bin/newcomer", {}};
    processes.table[11] = {"daemon", 3, "/bin/daemon", {601}};
    // Announced as the daemon ended: its own, maybe; the new process under its pid gets nothing.
    kernel.closeUnseen(2, accepted, 200, 2);
    // The ended daemon is credited once more, 100 + 200 = 300 and 1 + 2 = 3, and is reported under
    // its old identity although its pid is in use again.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "daemon", 300, 3, true}}));
    kernel.closeUnseen(3, accepted, 400, 4);
    // By now the listener has been looked up again and belongs to pid 11, which starts from
    // nothing and gets only the 400/4 of this close.
    EXPECT_EQ(sample(), (std::vector<Row>{{11, "daemon", 400, 4, false}}));
}

TEST_F(SocketByteCounterTest, EndedServerIsCreditedWhileRememberedAndItsListenerIsForgottenAfterAWhile) {
    startServer();
    kernel.set(1, 501, 5, 5, 1000, tcp("10.0.0.2", 80, "10.0.0.7", 49999));
    sample();
    // The server ended; its listener went with it, and the connection it had is closing.
    processes.table.erase(10);
    kernel.listening.clear();
    kernel.set(1, 0, 5, 5, 1000, tcp("10.0.0.2", 80, "10.0.0.7", 49999));
    kernel.closeUnseen(2, accepted, 100, 1);
    // The listener is already gone from the dump but still remembered, so the unseen close is
    // added to the connection's own bytes: 5 + 100 = 105 and 5 + 1 = 6.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "server", 105, 6, true}}));
    clock.advance(SocketByteCounter::kCloseMessageWait);
    kernel.closeUnseen(3, accepted, 1000, 1);
    // The listener has been forgotten, so the 1000 bytes count for no one. The row itself remains
    // because the ended server's connection is still in the dump.
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "server", 105, 6, true}}));
}

TEST_F(SocketByteCounterTest, SocketGivenUpWaitingIsNotCountedAgainByItsLateCloseMessage) {
    startServer();
    kernel.set(1, 501, 100, 0, 1000, accepted);
    sample();
    kernel.close(1, 0, 0, false);
    sample();
    clock.advance(SocketByteCounter::kCloseMessageWait);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "server", 100, 0, false}}));
    // The tuple matches the server's listener, so the message could pass for that of a socket
    // never seen, which would make 100 + 150 = 250. The counter has to know cookie 1 even after it
    // stopped waiting for it.
    kernel.closeUnseen(1, accepted, 150, 0);
    EXPECT_EQ(sample(), (std::vector<Row>{{10, "server", 100, 0, false}}));
}

TEST(SocketAddressOwners, RemembersOnlyTheLatestPlacedSockets) {
    SocketAddressOwners owners;
    // Makes a different tuple for each index while the ports stay within 16 bits. Local ports run
    // from 1024 to 61023, then the remote port goes up by one: index 60000 gives local port 1024
    // again, with remote port 2.
    const auto clientPort = [](std::size_t i) {
        return tcp("10.0.0.2", static_cast<std::uint16_t>(1024 + i % 60000), "10.0.0.9",
                   static_cast<std::uint16_t>(1 + i / 60000));
    };
    // The loop runs one past the limit, so exactly one entry has to go, and it must be the oldest.
    for (std::size_t i = 0; i <= SocketAddressOwners::kRememberedTuples; ++i)
        owners.rememberPlaced(clientPort(i), {static_cast<std::int32_t>(i + 1), 1});
    // Index 0 was placed first and has been dropped. Index 1 is now the oldest one kept, and its
    // owner is pid 2 because pids are the index plus one.
    EXPECT_FALSE(owners.ownerOf(clientPort(0)));
    EXPECT_EQ(owners.ownerOf(clientPort(1)), (SocketOwner{2, 1}));
    EXPECT_EQ(owners.ownerOf(clientPort(SocketAddressOwners::kRememberedTuples)),
              (SocketOwner{SocketAddressOwners::kRememberedTuples + 1, 1}));
}

}  // namespace
}  // namespace quorvel::sockdiag
