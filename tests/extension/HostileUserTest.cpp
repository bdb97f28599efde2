#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/nfqueue/SocketAttribution.h"
#include "tests/extension/HostileFixture.h"
#include "tests/platform/nfqueue/EchoServers.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/PeerProcess.h"
#include "tests/platform/nfqueue/TestCgroup.h"
#include "tests/support/TempFolder.h"

namespace quorvel::extension {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using quorvel::test::OutsideHost;

// A local user tries to get a blocked program B's bytes out past the filter, beside an allowed
// program A: through A's ports, A's connections from outside, protocols without ports, and by
// pushing out the records of who made each socket.
class HostileUserTest : public HostileFixture {};

// B binds A's port beside A's socket, as another user with SO_REUSEADDR, or in A's SO_REUSEPORT
// group (the kernel wants one user there): none of B's datagrams leave, A's still do.
TEST_F(HostileUserTest, ASocketSharingAnAllowedSocketsPortIsJudgedByItsOwnSender) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    for (const char* how : {"reuseaddr", "reuseport"}) {
        SCOPED_TRACE(how);
        quorvel::test::TagSink sink;
        int sinkPort = 0;
        sink.datagrams("127.0.0.1", sinkPort);
        sink.start();
        const int port = nfqueue::test::freeUdpPort(AF_INET);
        const std::string p = std::to_string(port), s = std::to_string(sinkPort);
        const std::string shared = std::string(how) == "reuseaddr" ? "0.0.0.0" : "127.0.0.1";
        // In a SO_REUSEPORT group both run as the other user; A is allowed by its path, not its user.
        std::unique_ptr<nfqueue::test::Peer> a;
        if (std::string(how) == "reuseaddr") {
            a = run(a_, {"udp-send", "127.0.0.1", p, how, "127.0.0.1", s, "1", "A", "hold"});
        } else {
            a = std::make_unique<nfqueue::test::Peer>(
                a_, std::vector<std::string>{"udp-send", "127.0.0.1", p, how, "127.0.0.1", s, "1", "A", "hold"},
                cgroup_.procs(), kOtherUser);
        }
        ASSERT_EQ(a->line(), "sent 1");
        // Before B sends: a packet still queued when another socket sends with the same addresses
        // passes only if both may send, so on a busy machine B's first datagram could hold A's back.
        EXPECT_EQ(sink.countOnce('A', 1), 1);
        for (int round = 0; round < 3; ++round) {
            // The filter's drops fail some sends at once.
            EXPECT_THAT(result(b_, {"udp-send", shared, p, how, "127.0.0.1", s, "31", "B"}), StartsWith("sent"));
        }
        settle();
        EXPECT_EQ(sink.count('B'), 0);
    }
    EXPECT_TRUE(reported(b_));
    EXPECT_FALSE(reported(a_));
}

// A host outside talks to A's servers; B then sends from A's port to that host, over UDP while A
// runs and after it ended, over TCP after A's connection ended by a reset or a close.
TEST_F(HostileUserTest, AConnectionFromOutsideLetsOnlyTheSocketThatReceivedItAnswer) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    quorvel::test::TagSink sink;
    int pokePort = 0, listenPort = 0;
    int poke = -1, closing = -1;
    outside_.inside([&] {
        poke = sink.datagrams(OutsideHost::kThere4, pokePort);
        sink.stream(OutsideHost::kThere4, listenPort);
    });
    sink.start();
    const std::string udpPort = std::to_string(nfqueue::test::freeUdpPort(AF_INET));
    auto server = run(a_, {"udp-serve", OutsideHost::kHere4, udpPort, "reuseaddr", "A"});
    ASSERT_EQ(server->line(), "ready");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(udpPort)));
    ::inet_pton(AF_INET, OutsideHost::kHere4, &to.sin_addr);
    ASSERT_EQ(::sendto(poke, "O", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    EXPECT_EQ(sink.countOnce('A', 1), 1);  // A's answer came out
    const std::vector<std::string> fromAsPort = {"udp-send", OutsideHost::kHere4, udpPort, "reuseaddr",
                                                 OutsideHost::kThere4, std::to_string(pokePort), "5", "B"};
    EXPECT_THAT(result(b_, fromAsPort), StartsWith("sent"));
    server.reset();
    EXPECT_THAT(result(b_, fromAsPort), StartsWith("sent"));

    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "after a reset" : "after a close");
        const std::string tcpPort = std::to_string(nfqueue::test::freeTcpPort(AF_INET));
        auto tcpServer = run(a_, {"tcp-serve", OutsideHost::kHere4, tcpPort, "A"});
        ASSERT_EQ(tcpServer->line(), "ready");
        // The outside host connects from its listener's port and is answered.
        const int before = sink.count('A');
        outside_.inside([&] {
            closing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(closing, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(static_cast<std::uint16_t>(listenPort));
            ::inet_pton(AF_INET, OutsideHost::kThere4, &local.sin_addr);
            ::bind(closing, reinterpret_cast<sockaddr*>(&local), sizeof local);
        });
        sockaddr_in server4{};
        server4.sin_family = AF_INET;
        server4.sin_port = htons(static_cast<std::uint16_t>(std::stoi(tcpPort)));
        ::inet_pton(AF_INET, OutsideHost::kHere4, &server4.sin_addr);
        ASSERT_EQ(::connect(closing, reinterpret_cast<sockaddr*>(&server4), sizeof server4), 0);
        ASSERT_EQ(::send(closing, "O", 1, MSG_NOSIGNAL), 1);
        char answer = 0;
        ASSERT_EQ(::recv(closing, &answer, 1, 0), 1);
        EXPECT_EQ(answer, 'A');
        if (reset) {
            const linger now{1, 0};
            ::setsockopt(closing, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(closing);
        tcpServer.reset();
        settle();
        EXPECT_THAT(result(b_, {"tcp-send", OutsideHost::kHere4, tcpPort, OutsideHost::kThere4,
                                std::to_string(listenPort), "500", "B"}),
                    StartsWith("error"));
        EXPECT_EQ(sink.count('A'), before);
    }
    settle();
    EXPECT_EQ(sink.count('B'), 0);
    EXPECT_TRUE(reported(b_));
}

// Echo requests from ping sockets and UDP-Lite are judged like the rest: B's never leave, in a
// normal policy and in lockdown; A's do while A is allowed.
TEST_F(HostileUserTest, ProgramsWithoutPortsAreJudgedByTheirSocketToo) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    quorvel::test::TagSink sink;
    int lite = 0;
    outside_.inside([&] {
        sink.echoRequests(false);
        sink.echoRequests(true);
        sink.datagrams(OutsideHost::kThere4, lite, IPPROTO_UDPLITE);
    });
    sink.start();
    const std::string litePort = std::to_string(lite);
    for (const bool lockdown : {false, true}) {
        SCOPED_TRACE(lockdown ? "lockdown" : "normal");
        push(lockdown);
        EXPECT_EQ(result(b_, {"ping", OutsideHost::kThere4, "2", "B"}), "replies 0");
        EXPECT_EQ(result(b_, {"ping", OutsideHost::kThere6, "2", "B"}), "replies 0");
        EXPECT_THAT(result(b_, {"udplite-send", OutsideHost::kThere4, litePort, "3", "B"}), StartsWith("sent"));
    }
    push(false);
    EXPECT_EQ(result(a_, {"ping", OutsideHost::kThere4, "2", "A"}), "replies 2");
    EXPECT_EQ(result(a_, {"ping", OutsideHost::kThere6, "2", "A"}), "replies 2");
    EXPECT_EQ(result(a_, {"udplite-send", OutsideHost::kThere4, litePort, "3", "A"}), "sent 3");
    EXPECT_EQ(sink.countOnce('A', 2 + 2 + 3), 2 + 2 + 3);
    settle();
    EXPECT_EQ(sink.count('B'), 0);
    EXPECT_TRUE(reported(b_));
}

// B makes and drops 200,000 sockets to push its record out, then sends through a socket an
// allowed program inherited, from a thread whose file table no /proc reader of the process's own
// table sees.
TEST_F(HostileUserTest, AFloodOfSocketsDoesNotEraseWhoMadeOne) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    quorvel::test::TagSink sink;
    int port = 0;
    outside_.inside([&] { sink.datagrams(OutsideHost::kThere4, port); });
    sink.start();
    // Making the sockets takes seconds on a busy machine.
    EXPECT_THAT(result(b_, {"inherit-send", OutsideHost::kThere4, std::to_string(port), a_, "200000", "5", "B", "0"},
                       60000),
                StartsWith("sent"));
    EXPECT_EQ(result(a_, {"udp-send", "0.0.0.0", "0", "none", OutsideHost::kThere4, std::to_string(port), "5", "A"}),
              "sent 5");
    EXPECT_EQ(sink.countOnce('A', 5), 5);
    settle();
    EXPECT_EQ(sink.count('B'), 0);
    EXPECT_TRUE(reported(b_));
}

// Sockets made before the filter started have no record: their holders are found in every
// thread's file table, and each must be allowed.
TEST_F(HostileUserTest, SocketsOlderThanTheFilterAreJudgedByEveryHolder) {
    quorvel::test::TagSink sink;
    int port = 0;
    outside_.inside([&] { sink.datagrams(OutsideHost::kThere4, port); });
    sink.start();
    const std::string p = std::to_string(port);
    auto inherited = run(b_, {"inherit-send", OutsideHost::kThere4, p, a_, "0", "5", "B", "1"});
    auto own = run(a_, {"inherit-send", OutsideHost::kThere4, p, a_, "0", "5", "A", "1"});
    ASSERT_EQ(inherited->line(), "ready");
    ASSERT_EQ(own->line(), "ready");
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    inherited->signal(SIGUSR1);
    own->signal(SIGUSR1);
    EXPECT_THAT(inherited->line(), StartsWith("sent"));
    EXPECT_EQ(own->line(), "sent 5");
    EXPECT_EQ(sink.countOnce('A', 5), 5);
    settle();
    EXPECT_EQ(sink.count('B'), 0);
    EXPECT_TRUE(reported(b_));
}

// B opens one UDP socket after another, two processes at once, each socket sending one datagram
// (or one to each of 32 ports), while A connects to the outside host: every one of A's connections
// is made, during the flood and after it, and what B's packets filed in the kernel is gone soon
// after.
TEST_F(HostileUserTest, OneUsersFloodOfNewSocketsLeavesTheQueueToEveryoneElse) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    quorvel::test::TagSink sink;
    int tcpPort = 0, udpPort = 0;
    listenOutside(sink, tcpPort, udpPort);
    const std::vector<std::string> connects = {"tcp-connects", OutsideHost::kThere4, std::to_string(tcpPort), "20"};
    for (const char* ports : {"1", "32"}) {
        SCOPED_TRACE(std::string(ports) + " ports a socket");
        const std::vector<std::string> flood = {"udp-flood", OutsideHost::kThere4, std::to_string(udpPort), ports,
                                                "2000"};
        auto first = run(b_, flood);
        auto second = run(b_, flood);
        // Every connection is made (each within 3 s); a SYN that a busy machine took a second to
        // judge is sent again, so retransmits are not counted against the filter.
        EXPECT_THAT(result(a_, connects), StartsWith("connected 20 "));
        EXPECT_THAT(first->line(10000), StartsWith("sockets"));
        EXPECT_THAT(second->line(10000), StartsWith("sockets"));
        EXPECT_THAT(result(a_, connects), StartsWith("connected 20 "));
        EXPECT_TRUE(pendingDrained());
    }
    settle();
    EXPECT_EQ(sink.count('F'), 0);
    EXPECT_TRUE(reported(b_));
}

// With a queue too short for B's flood, B's packets are lost in it: what they filed in the kernel
// is swept out, and everyone's new flows pass again, without the daemon starting afresh.
TEST_F(HostileUserTest, PacketsTheQueueLostLeaveNothingBehind) {
    start(false, [](nfqueue::NfqueueOptions& options) { options.queueMaxLength = 16; });
    if (HasFatalFailure() || IsSkipped()) return;
    attribution_->setLimits({.queueBudget = 1u << 20, .queueCap = 1u << 20});
    quorvel::test::TagSink sink;
    int tcpPort = 0, udpPort = 0;
    listenOutside(sink, tcpPort, udpPort);
    EXPECT_THAT(result(b_, {"udp-flood", OutsideHost::kThere4, std::to_string(udpPort), "32", "1000"}),
                StartsWith("sockets"));
    EXPECT_TRUE(pendingDrained());
    EXPECT_THAT(result(a_, {"tcp-connects", OutsideHost::kThere4, std::to_string(tcpPort), "5"}),
                StartsWith("connected 5 "));
    EXPECT_EQ(result(a_, {"udp-send", "0.0.0.0", "0", "none", OutsideHost::kThere4, std::to_string(udpPort), "3", "A"}),
              "sent 3");
    EXPECT_EQ(sink.countOnce('A', 3), 3);
}

// B fills its share of records, then hands an allowed program a socket to send through: a socket
// past the share is never made, and the one B makes once there is room is B's, whoever sends on it.
TEST_F(HostileUserTest, ASocketPastItsUsersShareIsNeverMade) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    attribution_->setLimits({.userShare = 64});
    quorvel::test::TagSink sink;
    int port = 0;
    outside_.inside([&] { sink.datagrams(OutsideHost::kThere4, port); });
    sink.start();
    auto b = run(b_, {"share-send", OutsideHost::kThere4, std::to_string(port), a_, "5", "B"});
    EXPECT_EQ(b->line(), "made 64 " + std::string(std::strerror(EPERM)));
    EXPECT_THAT(b->line(), StartsWith("sent"));
    settle();
    EXPECT_EQ(sink.count('B'), 0);
    EXPECT_TRUE(reported(b_));
}

}  // namespace
}  // namespace quorvel::extension
