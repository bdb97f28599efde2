// Real traffic in a network namespace of the test's own, sent by processes in a cgroup of its own,
// counted by the kernel programs and totalled per process as the filter service does.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "extension/TrafficTotals.h"
#include "platform/nfqueue/SocketTraffic.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/TestCgroup.h"

namespace quorvel::extension {
namespace {

// Comes to 524,288 bytes for each sender, so the one percent that expectNear allows is 5,242
// bytes.
constexpr std::size_t kTcpBytes = 512 * 1024;
constexpr int kDatagrams = 200;
// With 200 datagrams this makes 200,000 payload bytes each way and a tolerance of 2,000. Counting
// a 20-byte IPv4 header with each datagram would add 4,000 and fail the test.
constexpr std::size_t kDatagramBytes = 1000;

// Room for a socket address of either family. `length` is what bind, connect and sendto are given;
// before getsockname or recvfrom it must hold the size of `storage` instead, since those calls
// read it as the room they may fill.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
};

// Takes the port in host order. Port 0 makes bind choose a free port, and the ping test passes it
// because ICMP has no ports.
Address loopback(int family, int port) {
    Address a;
    a.family = family;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<std::uint16_t>(port));
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.length = sizeof *in;
    } else {
        auto* in = reinterpret_cast<sockaddr_in6*>(&a.storage);
        in->sin6_family = AF_INET6;
        in->sin6_port = htons(static_cast<std::uint16_t>(port));
        in->sin6_addr = in6addr_loopback;
        a.length = sizeof *in;
    }
    return a;
}

sockaddr* raw(Address& a) { return reinterpret_cast<sockaddr*>(&a.storage); }

// Returns -1 when bind fails, which also covers a failed socket call, as bind then gets descriptor
// -1. Callers that pass port 0 learn the chosen port from localPort.
int boundSocket(int family, int type, int port) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    Address a = loopback(family, port);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, raw(a), a.length) != 0) return -1;
    // A backlog of 64 lets all twenty senders of the first test complete their connects before
    // drain accepts any of them.
    if (type == SOCK_STREAM) ::listen(fd, 64);
    return fd;
}

int localPort(int fd) {
    Address a;
    a.length = sizeof a.storage;
    ::getsockname(fd, raw(a), &a.length);
    return ntohs(a.family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port);
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a connection closed by the
// peer into a false return instead of a SIGPIPE that would kill the process. True means that the
// kernel has taken the bytes, not that the peer has read them.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// Reads every connection accepted on `listener` until `connections` of them have ended; the bytes.
std::size_t drain(int listener, int connections) {
    // The listener keeps slot 0 for the whole run and the accepted connections are appended behind
    // it; the loops below rely on that order.
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::size_t total = 0;
    int ended = 0;
    static char buffer[65536];
    while (ended < connections) {
        // Ten seconds without any event end the loop early. The total is then short, and the
        // caller's comparison reports it.
        if (::poll(fds.data(), fds.size(), 10000) <= 0) break;
        // The body may append to `fds`, which can move its storage, so entries are reached by
        // index and not by iterator. A connection added in this pass has no revents yet and is
        // skipped until the next poll.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (i == 0) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                total += static_cast<std::size_t>(n);
            } else {
                ::close(fds[i].fd);
                // The mapping is negative for every valid descriptor, 0 included: 0 becomes -1 and
                // 7 becomes -8. The final loop tells closed entries from open ones by this sign.
                fds[i].fd = -fds[i].fd - 1;  // ignored by poll from now on
                ++ended;
            }
        }
    }
    // Closes what a timeout left open. It starts at 1 because the listener belongs to the caller.
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].fd >= 0) ::close(fds[i].fd);
    }
    return total;
}

class TrafficCountingTest : public ::testing::Test {
protected:
    // The order matters: the namespace is entered before any socket is made, attach needs the path
    // of a cgroup that exists, and the totals read from the attached programs. A step that the
    // machine refuses skips the test rather than failing it.
    void SetUp() override {
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = cgroup_.create()) GTEST_SKIP() << "no cgroup of our own: " << *problem;
        std::string why;
        traffic_ = nfqueue::SocketTraffic::attach(cgroup_.path(), &why);
        // Containers may refuse BPF ("Operation not permitted").
        if (!traffic_) GTEST_SKIP() << "no BPF traffic counting: " << why;
        totals_ = std::make_unique<TrafficTotals>(*traffic_, processes_, dispatch::SystemClock::shared());
    }

    /// Runs `body` in a new process in the counted cgroup; its pid.
    pid_t start(const std::function<int()>& body) {
        // The child is a copy of the test process, so `body` can use everything it captured, by
        // reference too. It leaves through _exit, which runs no destructors or exit handlers of
        // the test, and only the body's return value comes back, through finish.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Writing 0 to a cgroup's process list moves the writer itself. It happens before
            // `body` runs, so each socket the body makes is created inside the counted cgroup.
            std::ofstream(cgroup_.procs()) << 0 << std::flush;
            ::_exit(body());
        }
        return pid;
    }
    // Waits for the process and reaps it, so the tests that expect `exited` call this before
    // totalsOf. A process killed by a signal gives -1, which no body returns.
    static int finish(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /// The totals of `pid` as the service would send them now.
    CountedProcess totalsOf(pid_t pid) {
        // Collects first so that the figures include what was counted since the last collection.
        // No user filter is applied, and the match is by pid alone.
        totals_->collect();
        for (const auto& p : totals_->processes(std::nullopt)) {
            if (p.pid == pid) return p;
        }
        // Records the failure but lets the test go on with an empty result, since a fatal
        // assertion cannot be used in a function that returns a value.
        ADD_FAILURE() << "pid " << pid << " not counted";
        return {};
    }

    // The tolerance is one percent by integer division: for 200,000 bytes sent, 198,000 to 202,000
    // pass. Below 100 bytes it would be zero.
    static void expectNear(std::int64_t counted, std::size_t sent, const char* what) {
        const auto expected = static_cast<std::int64_t>(sent);
        EXPECT_LE(std::abs(counted - expected), expected / 100) << what << ": counted " << counted << " of " << sent;
    }

    // Members are destroyed in reverse order, so the totals go before the counters and processes
    // they refer to, and the programs before the cgroup they are attached to.
    nfqueue::test::ScopedNetworkNamespace namespace_;
    nfqueue::test::TestCgroup cgroup_;
    std::unique_ptr<nfqueue::SocketTraffic> traffic_;
    ProcTrafficProcesses processes_;
    std::unique_ptr<TrafficTotals> totals_;
};

// The parent drains all connections before it reaps any sender. Waiting for a sender first could
// hang, because its send blocks once the socket buffers are full and nobody reads.
TEST_F(TrafficCountingTest, TwentyProcessesThatSendOverTcpAndExitAtOnceAreEachCountedInFull) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        const int listener = boundSocket(family, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        const int port = localPort(listener);
        std::vector<pid_t> senders;
        for (int i = 0; i < 20; ++i) {
            senders.push_back(start([family, port] {
                static char data[kTcpBytes];
                Address peer = loopback(family, port);
                const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(fd, raw(peer), peer.length) != 0) return 1;
                // Gone as soon as the kernel has the bytes: most are sent after the process ended.
                return sendAll(fd, data, sizeof data) ? 0 : 2;
            }));
        }
        // Twenty times 524,288 is 10,485,760 bytes. Checking the arrival first keeps a broken
        // transfer from looking like a counting error.
        EXPECT_EQ(drain(listener, 20), 20 * kTcpBytes);
        ::close(listener);
        for (const pid_t pid : senders) {
            ASSERT_EQ(finish(pid), 0);
            const auto counted = totalsOf(pid);
            expectNear(counted.bytesOut, kTcpBytes, "out");
            // The listener never answers with data, so acknowledgements must not show up as
            // received bytes.
            EXPECT_LE(counted.bytesIn, 0);
            EXPECT_TRUE(counted.exited);
        }
    }
}

// The server runs in the counted cgroup while the test process sends from outside it. The counts
// are compared exactly: a FIN takes up one sequence number, so a figure that included it would be
// 300,001 instead of 300,000.
TEST_F(TrafficCountingTest, AnAcceptedTcpConnectionCountsForTheListeningProcessWithoutThePeersFin) {
    // A fixed port is known to both processes before the fork, and cannot clash because the
    // network namespace belongs to the test.
    constexpr int kPort = 40123;
    constexpr std::size_t kBytes = 300 * 1000;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = start([&] {
        const int listener = boundSocket(AF_INET6, SOCK_STREAM, kPort);
        (void)!::write(ready[1], "r", 1);
        const int fd = ::accept(listener, nullptr, nullptr);
        static char buffer[65536];
        std::size_t got = 0;
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
        return got == kBytes ? 0 : 1;
    });
    char byte;
    // Blocks until the server has reached its listen call; a connect before that would be refused.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    Address peer = loopback(AF_INET6, kPort);
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, raw(peer), peer.length), 0);
    static char data[kBytes];
    // The connection stays open after this, which keeps the server in its read loop and so alive
    // for the checks made while it runs.
    ASSERT_TRUE(sendAll(fd, data, sizeof data));
    // While it runs, the process is named through /proc, and known by the start time /proc gives.
    const auto running = totalsOf(server);
    EXPECT_FALSE(running.exited);
    EXPECT_EQ(running.startTime, process::ProcessInfo().stat(server).value_or(process::ProcessStat{}).startTime);
    // The server was forked without an exec, so its executable is the test's own.
    EXPECT_EQ(running.executablePath, process::ProcessInfo().executablePath(getpid()));
    EXPECT_EQ(running.peers, std::vector<std::string>{"::1"});
    ::close(fd);
    ASSERT_EQ(finish(server), 0);
    ::close(ready[0]);
    ::close(ready[1]);
    const auto counted = totalsOf(server);
    EXPECT_EQ(counted.bytesIn, static_cast<std::int64_t>(kBytes));
    EXPECT_EQ(counted.bytesOut, 0);
    EXPECT_TRUE(counted.exited);

    // Both connections close for good (the last acknowledgement may still be on its way): their
    // counters are folded and deleted.
    for (int i = 0; i < 200 && !traffic_->read().empty(); ++i) {
        ::usleep(10'000);
        // Deletion happens only in a collection, so each pass makes one. The wait is bounded at
        // 200 passes of 10 ms, about two seconds.
        totals_->collect();
    }
    EXPECT_TRUE(traffic_->read().empty());
    // With the kernel's counters gone, the figure can only come from what was folded into the
    // process.
    EXPECT_EQ(totalsOf(server).bytesIn, static_cast<std::int64_t>(kBytes));
}

// A user holds a share of the counters: their sockets past it go uncounted, another user's are
// counted still, and a collection that deletes the closed ones frees the share again.
TEST_F(TrafficCountingTest, OneUsersSocketsFillOnlyTheirOwnShare) {
    constexpr uid_t kFlooder = 64001, kOther = 64002;
    constexpr std::size_t kShare = nfqueue::SocketTraffic::kUserShare;
    // Makes `count` sockets one after another as `uid`, closing each at once so that the
    // descriptor limit plays no part. The uid is changed only after start has moved the child into
    // the cgroup, which an unprivileged user might not be allowed to do.
    const auto socketsAs = [&](uid_t uid, std::size_t count) {
        return finish(start([uid, count] {
            if (::setresuid(uid, uid, uid) != 0) return 1;
            for (std::size_t i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (fd < 0) return 2;
                ::close(fd);
            }
            return 0;
        }));
    };
    // Reads the kernel's counters directly. Going through totalsOf would collect, and collecting
    // deletes the closed sockets being counted here.
    const auto countedFor = [&](uid_t uid) {
        std::size_t n = 0;
        for (const auto& record : traffic_->read()) n += record.uid == uid ? 1 : 0;
        return n;
    };
    // Asks for 100 sockets beyond the share. All of them can be created, but only the share gets
    // counters.
    ASSERT_EQ(socketsAs(kFlooder, kShare + 100), 0);
    ASSERT_EQ(socketsAs(kOther, 10), 0);
    EXPECT_EQ(countedFor(kFlooder), kShare);
    EXPECT_EQ(countedFor(kOther), 10u);
    // Closed datagram sockets go at the second collection that finds them closed.
    totals_->collect();
    totals_->collect();
    EXPECT_EQ(countedFor(kFlooder), 0u);
    ASSERT_EQ(socketsAs(kFlooder, 10), 0);
    EXPECT_EQ(countedFor(kFlooder), 10u);
}

// Bytes that arrive while the receiving program holds its socket wait in the socket's backlog and
// are taken in after the packet that carried them was counted; at the end of a transfer nothing
// may come after them but the close.
TEST_F(TrafficCountingTest, AConnectionsLastBytesAreCountedWhenItCloses) {
    // 4 << 20 is 4,194,304 bytes. Whether the last of them meet a held socket depends on timing,
    // hence the repeated transfers.
    constexpr std::size_t kBytes = 4 << 20;
    constexpr int kTransfers = 12;
    const int listener = boundSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const int port = localPort(listener);
    for (int i = 0; i < kTransfers; ++i) {
        const pid_t receiver = start([port] {
            Address peer = loopback(AF_INET, port);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, raw(peer), peer.length) != 0) return 1;
            // Small reads keep the socket held by the program most of the time.
            static char buffer[1024];
            std::size_t got = 0;
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
            // The receiver checks its own total, so a short transfer fails by its exit status and
            // is not mistaken for a counting error.
            return got == kBytes ? 0 : 2;
        });
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        static char data[kBytes];
        ASSERT_TRUE(sendAll(fd, data, sizeof data));
        ::close(fd);
        // Closing the sending end is what ends the receiver's read loop; waiting before that would
        // block forever.
        ASSERT_EQ(finish(receiver), 0);
        // Exact on purpose: one segment missed at the close would be lost in a one percent
        // tolerance.
        EXPECT_EQ(totalsOf(receiver).bytesIn, static_cast<std::int64_t>(kBytes)) << "transfer " << i;
    }
    ::close(listener);
}

TEST_F(TrafficCountingTest, EachProcessIsReportedWithThePeersOfTheSocketsItConnected) {
    // Nobody accepts on this listener. The client's connect completes from the backlog alone.
    const int listener = boundSocket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const int port = localPort(listener);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t client = start([&] {
        Address tcp = loopback(AF_INET6, port);
        // Connecting a datagram socket sends nothing, so this port needs no listener.
        Address udp = loopback(AF_INET, 9);
        const int stream = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int unconnected = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::connect(stream, raw(tcp), tcp.length) != 0 || ::connect(datagram, raw(udp), udp.length) != 0) return 1;
        (void)!::sendto(unconnected, "x", 1, 0, raw(udp), udp.length);
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(done[0], &byte, 1);
        return 0;
    });
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(totalsOf(client).peers, (std::vector<std::string>{"127.0.0.1", "::1"}));
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    ASSERT_EQ(finish(client), 0);
    // The exit closed the client's sockets, and a closed socket has no peer to report.
    EXPECT_TRUE(totalsOf(client).peers.empty());
    for (const int fd : {ready[0], ready[1], done[0], done[1], listener}) ::close(fd);
}

// The test process echoes and the client in the cgroup is counted. The two work in lockstep, one
// datagram in flight at a time, so no receive buffer can overflow and lose bytes.
TEST_F(TrafficCountingTest, UdpDatagramsBothWaysAreCountedOverIpv4AndIpv6) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        const int echo = boundSocket(family, SOCK_DGRAM, 0);
        ASSERT_GE(echo, 0);
        const int port = localPort(echo);
        const pid_t client = start([family, port] {
            char datagram[kDatagramBytes] = {};
            Address peer = loopback(family, port);
            const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            for (int i = 0; i < kDatagrams; ++i) {
                if (::sendto(fd, datagram, sizeof datagram, 0, raw(peer), peer.length) != sizeof datagram) return 1;
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) != 1 || ::recv(fd, datagram, sizeof datagram, 0) != sizeof datagram) return 2;
            }
            return 0;
        });
        char datagram[kDatagramBytes];
        for (int i = 0; i < kDatagrams; ++i) {
            Address from;
            // recvfrom overwrites the length with the sender's address size, so it starts from the
            // full room each time.
            from.length = sizeof from.storage;
            pollfd p{echo, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
            const ssize_t n = ::recvfrom(echo, datagram, sizeof datagram, 0, raw(from), &from.length);
            ASSERT_EQ(::sendto(echo, datagram, static_cast<std::size_t>(n), 0, raw(from), from.length), n);
        }
        ASSERT_EQ(finish(client), 0);
        ::close(echo);
        const auto counted = totalsOf(client);
        expectNear(counted.bytesOut, kDatagrams * kDatagramBytes, "out");
        expectNear(counted.bytesIn, kDatagrams * kDatagramBytes, "in");
    }
}

// The kernel answers echo requests itself, so no second process is needed. The 8-byte ICMP headers
// add up to 1,600 bytes over 200 packets, within the tolerance of 2,000, so the check holds
// whether or not they are counted.
TEST_F(TrafficCountingTest, APingFloodWithPayloadIsCountedBothWays) {
    // Ping sockets for root in this namespace only.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0" << std::flush;
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        const pid_t pinger = start([family] {
            const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6});
            if (fd < 0) return 3;
            Address peer = loopback(family, 0);
            char packet[8 + kDatagramBytes] = {};
            for (int i = 0; i < kDatagrams; ++i) {
                // Set anew in each round because recv leaves the reply, with its own type, in the
                // same buffer.
                packet[0] = static_cast<char>(family == AF_INET ? ICMP_ECHO : 128);
                // The low byte of the sequence number; the rounds run to 199, so each has its own.
                // The kernel fills in the identifier and checksum of a ping socket.
                packet[7] = static_cast<char>(i);
                if (::sendto(fd, packet, sizeof packet, 0, raw(peer), peer.length) != sizeof packet) return 1;
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) != 1 || ::recv(fd, packet, sizeof packet, 0) != sizeof packet) return 2;
            }
            return 0;
        });
        ASSERT_EQ(finish(pinger), 0);
        const auto counted = totalsOf(pinger);
        expectNear(counted.bytesOut, kDatagrams * kDatagramBytes, "out");
        expectNear(counted.bytesIn, kDatagrams * kDatagramBytes, "in");
    }
}

}  // namespace
}  // namespace quorvel::extension
