#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/users/UidOwners.h"
#include "tests/extension/HostileFixture.h"
#include "tests/platform/nfqueue/QueueCounts.h"

namespace quorvel::extension {
namespace {

using ::testing::StartsWith;
using quorvel::test::OutsideHost;

// Users of the test's own beside B: uids nobody has.
constexpr uid_t kUserA = 61100;
constexpr uid_t kUserC = 61101;
constexpr uid_t kUserD = 61102;
constexpr uid_t kUserE = 61103;
// B's subordinate uids, as useradd gives them.
constexpr std::uint32_t kFirstSubordinate = 200000;
// Packets in the queue from which it counts as contended, as the record program has it.
constexpr std::uint64_t kContendedFill = 4096;

/// The daemon's queue in the test's namespace.
nfqueue::test::QueueCounts queue() { return nfqueue::test::queueCounts(nfqueue::RuleConfig{}.queueNumber); }

/// The most packets the daemon's queue held at once while it lived, sampled every 5 ms.
class QueuePeak {
public:
    QueuePeak() : watch_([this] {
        while (!stopped_) {
            most_ = std::max(most_.load(), queue().waiting);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }) {}
    ~QueuePeak() { stop(); }
    std::uint64_t stop() {
        stopped_ = true;
        if (watch_.joinable()) watch_.join();
        return most_;
    }

private:
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> most_{0};
    std::thread watch_;
};

/// Packets dropped for want of a place in the queue, as the filter's rule counted them.
std::uint64_t refusedPlaces() {
    std::uint64_t refused = 0;
    for (const char* save : {"/usr/sbin/iptables-nft-save", "/usr/sbin/iptables-legacy-save"}) {
        const nfqueue::ToolResult r = nfqueue::runTool({save, "-c", "-t", "filter"}, {});
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find(nfqueue::kRecordPin) == std::string::npos || line.find("-j DROP") == std::string::npos) continue;
            std::uint64_t packets = 0;
            if (std::sscanf(line.c_str(), "[%lu:", &packets) == 1) refused += packets;
        }
    }
    return refused;
}

/// What one user (B) can hold of what every user needs, with all the uids B controls: the records
/// of sockets, places in the daemon's queue, and what the daemon keeps for a packet that waits.
class UserBoundsTest : public HostileFixture {
protected:
    /// B owns the subordinate uids from 200000 on, as the daemon and newuidmap see it.
    void giveBSubordinates() {
        subuid_ = folder_ / "subuid";
        std::ofstream(subuid_) << kOtherUser << ":" << kFirstSubordinate << ":65536\n";
        daemon_->setUidOwners(users::UidOwners({{kFirstSubordinate, kFirstSubordinate + 65535, kOtherUser}}));
    }
    /// B's program run as `users` of B's subordinate uids at once; none when the machine cannot.
    std::unique_ptr<nfqueue::test::Peer> asSubordinates(int users, const std::vector<std::string>& command) {
        std::vector<std::string> args = {"as-subuids", subuid_, std::to_string(kOtherUser),
                                         std::to_string(kFirstSubordinate), std::to_string(users)};
        args.insert(args.end(), command.begin(), command.end());
        auto peer = std::make_unique<nfqueue::test::Peer>(b_, args, cgroup_.procs());
        const std::string mapped = peer->line(10000);
        if (mapped != "mapped") {
            ADD_FAILURE() << "B cannot run as its subordinate uids: " << mapped;
            return nullptr;
        }
        return peer;
    }
    std::unique_ptr<nfqueue::test::Peer> runAs(uid_t user, const std::string& program,
                                               const std::vector<std::string>& args) {
        return std::make_unique<nfqueue::test::Peer>(program, args, cgroup_.procs(), user);
    }
    /// A connection from the outside host to this one's `port`, made within `seconds` (which also
    /// bound each read); -1 when it was not made.
    int connectFromOutside(const std::string& port, int seconds) {
        int fd = -1;
        outside_.inside([&] { fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        ::inet_pton(AF_INET, OutsideHost::kHere4, &here.sin_addr);
        const timeval limit{seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) == 0) return fd;
        ::close(fd);
        return -1;
    }
    /// A listener on the outside host that takes a burst of connections without accepting them.
    int backlogListener(int& port) {
        int fd = -1;
        outside_.inside([&] {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in there{};
            there.sin_family = AF_INET;
            ::inet_pton(AF_INET, OutsideHost::kThere4, &there.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&there), sizeof there);
            socklen_t length = sizeof there;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&there), &length);
            port = ntohs(there.sin_port);
            ::listen(fd, 4096);
        });
        return fd;
    }

    std::string subuid_;
};

std::optional<std::string> withoutNewuidmap() {
    if (!std::filesystem::exists("/usr/bin/newuidmap")) return "newuidmap (Debian's uidmap) is not installed";
    return std::nullopt;
}

// B holds records of sockets over five of its subordinate uids: they take B's one share. Other
// users still get theirs while the users' part of the map is full (each their guarantee past the
// pool), and root gets what it asks for.
TEST_F(UserBoundsTest, SubordinateUidsShareTheirOwnersRecordsAndAFullMapLeavesEachUserTheirGuarantee) {
    if (auto missing = withoutNewuidmap()) GTEST_SKIP() << *missing;
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    attribution_->setLimits({.userShare = 64, .userGuarantee = 16, .usersPool = 96, .usersCap = 128});
    giveBSubordinates();
    // Each holds its sockets until the test ends (B's five for 8 s, as B speaks once they ended),
    // however slowly a busy machine starts the next.
    auto b = asSubordinates(5, {"make-sockets", "100", "8000"});
    ASSERT_TRUE(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // B's five make theirs
    const std::string eperm = std::strerror(EPERM);
    // C takes what is left of the pool, D and E their guarantee beyond it.
    auto c = runAs(kUserC, b_, {"make-sockets", "100", "60000"});
    EXPECT_EQ(c->line(), "made 32 " + eperm);
    auto d = runAs(kUserD, b_, {"make-sockets", "100", "60000"});
    EXPECT_EQ(d->line(), "made 16 " + eperm);
    auto e = runAs(kUserE, b_, {"make-sockets", "100", "60000"});
    EXPECT_EQ(e->line(), "made 16 " + eperm);
    EXPECT_EQ(run(a_, {"make-sockets", "100", "0"})->line(), "made 100 all");  // root
    EXPECT_EQ(b->line(20000), "made 64 " + eperm);
}

// B floods new sockets over 64 of its subordinate uids: the queue never fills, and A's connections
// are all made.
TEST_F(UserBoundsTest, AFloodOverSubordinateUidsNeverFillsTheQueue) {
    if (auto missing = withoutNewuidmap()) GTEST_SKIP() << *missing;
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    giveBSubordinates();
    quorvel::test::TagSink sink;
    int tcpPort = 0, udpPort = 0;
    listenOutside(sink, tcpPort, udpPort);
    auto b = asSubordinates(64, {"flood", "udp-close", OutsideHost::kThere4, std::to_string(udpPort), "3000"});
    ASSERT_TRUE(b);
    EXPECT_THAT(runAs(kUserA, a_, {"tcp-connects", OutsideHost::kThere4, std::to_string(tcpPort), "20"})->line(10000),
                StartsWith("connected 20 "));
    EXPECT_THAT(b->line(20000), StartsWith("sockets"));
    EXPECT_EQ(queue().dropped, 0u);
    EXPECT_EQ(sink.count('F'), 0);
}

// However B's sockets end while their packets wait (closed at once or kept, TCP or UDP), B's
// packets in the queue stay within B's places: the queue never fills, A's connections are made.
TEST_F(UserBoundsTest, AFloodHoldsNoMorePlacesInTheQueueHoweverItsSocketsEnd) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    quorvel::test::TagSink sink;
    int tcpPort = 0, udpPort = 0;
    listenOutside(sink, tcpPort, udpPort);
    for (const char* kind : {"tcp-close", "udp-close", "udp-keep", "tcp-keep"}) {
        SCOPED_TRACE(kind);
        const std::string port = std::string(kind).starts_with("tcp") ? std::to_string(tcpPort) : std::to_string(udpPort);
        const std::vector<std::string> flood = {"flood", kind, OutsideHost::kThere4, port, "2000"};
        QueuePeak peak;
        auto first = run(b_, flood);
        auto second = run(b_, flood);
        EXPECT_THAT(runAs(kUserA, a_, {"tcp-connects", OutsideHost::kThere4, std::to_string(tcpPort), "20"})->line(10000),
                    StartsWith("connected 20 "));
        EXPECT_THAT(first->line(10000), StartsWith("sockets"));
        EXPECT_THAT(second->line(10000), StartsWith("sockets"));
        // Alone, B may fill the queue up to the level at which it counts as contended.
        EXPECT_LE(peak.stop(), kContendedFill + 64u);
        EXPECT_EQ(queue().dropped, 0u);
    }
    EXPECT_TRUE(reported(b_));
}

// On a quiet machine one user's burst of 2,000 connections is judged at once: nothing is dropped
// for waiting behind the rest of the burst.
TEST_F(UserBoundsTest, AnOrdinaryBurstOnAQuietMachineIsNotHeldToTheBudget) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    int port = 0;
    const int listener = backlogListener(port);
    QueuePeak peak;
    auto burst = runAs(kUserA, a_, {"burst", OutsideHost::kThere4, std::to_string(port), "2000"});
    EXPECT_EQ(burst->line(10000), "connecting 2000");
    const std::uint64_t refused = refusedPlaces();
    const std::uint64_t most = peak.stop();
    EXPECT_THAT(burst->line(20000), StartsWith("connected 2000 "));
    ::close(listener);
    // A machine busy with other work may judge so slowly that the SYNs sent again a second on
    // bring the queue to the level where it counts as contended, and places are then refused
    // rightly. Below it every SYN got its place.
    if (most + 64 >= kContendedFill) GTEST_SKIP() << "the queue reached " << most << ": too slow a machine for a quiet burst";
    EXPECT_EQ(refused, 0u) << "the queue held at most " << most;
}

// A makes a TCP socket and passes it on unused; B binds it, listens and accepts: what B's
// connections send is B's.
TEST_F(UserBoundsTest, ASocketBoundAndListenedOnByAnotherProgramIsThatProgramsListener) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string port = std::to_string(nfqueue::test::freeTcpPort(AF_INET));
    auto listener = run(a_, {"hand-fresh-tcp", std::to_string(kOtherUser), b_, "serve-on", "3", OutsideHost::kHere4,
                             port, "B"});
    ASSERT_EQ(listener->line(), "ready");
    // B's listener is judged as B's: its connections are not let in.
    int received = 0;
    if (const int fd = connectFromOutside(port, 2); fd >= 0) {
        char buffer[300];
        if (::send(fd, "O", 1, MSG_NOSIGNAL) == 1) {
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received += static_cast<int>(n);
        }
        ::close(fd);
    }
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(reported(b_));
}

// A packet that waits long in the queue (the daemon is busy with another) keeps what it filed, and
// is judged by its own socket when its turn comes.
TEST_F(UserBoundsTest, APacketThatWaitsLongInTheQueueIsStillJudgedByItsSocket) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    quorvel::test::TagSink sink;
    int first = 0, second = 0;
    outside_.inside([&] {
        sink.datagrams(OutsideHost::kThere4, first);
        sink.datagrams(OutsideHost::kThere4, second);
    });
    sink.start();
    const std::uint16_t slow = static_cast<std::uint16_t>(first);
    // Taken by value: the daemon outlives this body and may judge another packet after it.
    daemon_->holdJudging([slow, held = false](const flowfilter::NewFlow& flow) mutable {
        if (held || flow.origin.remotePort != slow) return;
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    });
    auto one = run(a_, {"udp-send", "0.0.0.0", "0", "none", OutsideHost::kThere4, std::to_string(first), "1", "X"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // X is being judged
    auto other = run(a_, {"udp-send", "0.0.0.0", "0", "none", OutsideHost::kThere4, std::to_string(second), "1", "Y"});
    EXPECT_EQ(one->line(), "sent 1");
    EXPECT_EQ(other->line(), "sent 1");
    EXPECT_EQ(sink.countOnce('X', 1), 1);
    EXPECT_EQ(sink.countOnce('Y', 1), 1);
}

// A socket that goes while its packet waits in the queue leaves no verdict behind, nor does the
// listener of a connection whose answer is judged after the listener went.
TEST_F(UserBoundsTest, AVerdictIsNotLeftBehindBySocketsThatWentWhileTheirPacketWaited) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    quorvel::test::TagSink sink;
    int port = 0;
    outside_.inside([&] { sink.datagrams(OutsideHost::kThere4, port); });
    sink.start();
    const std::string tcpPort = std::to_string(nfqueue::test::freeTcpPort(AF_INET));
    auto server = run(a_, {"tcp-serve", OutsideHost::kHere4, tcpPort, "A"});
    ASSERT_EQ(server->line(), "ready");
    const int client = connectFromOutside(tcpPort, 4);
    ASSERT_GE(client, 0);
    settle();
    const std::size_t before = attribution_->verdictCount();
    std::promise<void> gone;
    std::shared_future<void> goneNow = gone.get_future().share();
    daemon_->holdJudging([goneNow](const flowfilter::NewFlow&) { goneNow.wait_for(std::chrono::seconds(3)); });

    // The server's answer waits in the queue, then the server goes with its listener.
    ASSERT_EQ(::send(client, "O", 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This test's own socket is outside the programs' cgroup: nothing is recorded of it.
    const int own = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in there{};
    there.sin_family = AF_INET;
    there.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, OutsideHost::kThere4, &there.sin_addr);
    ASSERT_EQ(::sendto(own, "U", 1, 0, reinterpret_cast<sockaddr*>(&there), sizeof there), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(own);
    server.reset();
    gone.set_value();
    EXPECT_TRUE(pendingDrained());  // both judged
    ::close(client);
    // What the connection still sends as it closes is judged by its own verdict, which goes with
    // it too.
    settle();
    for (int i = 0; i < 150 && attribution_->verdictCount() != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(attribution_->verdictCount(), before);
}

}  // namespace
}  // namespace quorvel::extension
