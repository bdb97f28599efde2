/*
 * Runs real peer programs against echo servers in a private network namespace while an
 * NfqueueDriver judges their traffic, and checks that packets are judged by the program that sent
 * them. A test first calls start(), which chains resolver, provider and driver, and then launches
 * peers, through run() when they must be in the attributed cgroup. Outcomes are checked from
 * several sides: what the peer printed, how many datagrams the servers counted, which paths the
 * provider judged and which route the resolver took.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>

#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/ProcessResolver.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "tests/platform/nfqueue/BlockListProvider.h"
#include "tests/platform/nfqueue/EchoServers.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/PeerProcess.h"
#include "tests/platform/nfqueue/TestCgroup.h"
#include "tests/support/TempFolder.h"

namespace quorvel::nfqueue {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::StartsWith;
using Route = ProcessResolver::Route;

using test::kKernelWindow;
constexpr int kRounds = 3;

// The route's enum value is the index into the resolver's counters, so the two must keep the same
// order.
std::uint64_t count(const ProcessResolver& resolver, Route route) {
    return resolver.routeCounts()[static_cast<std::size_t>(route)];
}

/// Program A is allowed, program B blocked; both are copies of the peer. The peers run in a cgroup
/// of the test's own, where the attribution programs are attached.
class SenderAttributionTest : public ::testing::Test {
protected:
    // The namespace is entered before the servers are made, so that their sockets open inside it.
    // A skip here also keeps the test body from running.
    void SetUp() override {
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
        servers_ = std::make_unique<test::EchoServers>();
        temp_ = std::make_unique<quorvel::test::TempFolder>();
        folder_ = temp_->path();
        // Both copies have the same content and differ only in path, which is what the provider's
        // block list goes by.
        for (const auto* name : {"program-a", "program-b"}) {
            fs::copy_file(QUORVEL_NFQUEUE_PEER, folder_ / name, fs::copy_options::overwrite_existing);
            fs::permissions(folder_ / name, fs::perms::owner_all);
        }
        a_ = (folder_ / "program-a").string();
        b_ = (folder_ / "program-b").string();
        // A missing cgroup is only noted, not a skip: attribution_ stays null, and a test that
        // does without attribution can still run.
        if (auto problem = cgroup_.create()) {
            cgroupProblem_ = *problem;
            return;
        }
        attribution_ = SocketAttribution::attach(cgroup_.path(), &cgroupProblem_);
    }
    void TearDown() override {
        temp_.reset();
    }

    /// Resolver, provider (blocking B) and driver, with attribution when `attributed`.
    void start(bool attributed) {
        // Resolver and driver borrow the same attribution object, or both get null; the fixture
        // keeps ownership.
        resolver_ = std::make_unique<ProcessResolver>(
            ProcessResolver::Options{.attribution = attributed ? attribution_.get() : nullptr});
        provider_ = std::make_unique<test::BlockListProvider>(*resolver_, kKernelWindow);
        provider_->block(b_);
        NfqueueOptions options;
        options.attribution = attributed ? attribution_.get() : nullptr;
        driver_ = std::make_unique<NfqueueDriver>(*provider_, options);
        provider_->setHost(*driver_);
        // The initial text makes the assertion below fail unless the completion has run by the
        // time start() returns. That assertion leaves only this helper, not the test that called
        // it.
        std::optional<std::string> error = "not called";
        driver_->start([&](std::optional<std::string> e) { error = std::move(e); });
        ASSERT_EQ(error, std::nullopt);
        driver_->policyChanged({.filtering = true});
    }

    /// The judged paths of the programs under test (the test's own servers are judged too when they
    /// answer).
    std::vector<std::string> programsSeen() {
        // A path appears once for each judgement, repeats included, so the size of the result can
        // be used to count judgements.
        auto seen = provider_->seenPaths();
        std::erase_if(seen, [&](const std::string& path) { return path != a_ && path != b_; });
        return seen;
    }

    /// Runs a peer in the attributed cgroup.
    std::string run(const std::string& program, const std::vector<std::string>& args) {
        return test::runPeer(program, args, cgroup_.procs());
    }

    // Members are destroyed in reverse order: the driver goes before the provider it refers to,
    // the provider before the resolver, and all of them before the attribution, cgroup and
    // namespace. Keep that order when adding one.
    test::ScopedNetworkNamespace namespace_;
    test::TestCgroup cgroup_;
    std::unique_ptr<SocketAttribution> attribution_;
    std::string cgroupProblem_;
    std::unique_ptr<quorvel::test::TempFolder> temp_;
    fs::path folder_;
    std::string a_;
    std::string b_;
    std::unique_ptr<test::EchoServers> servers_;
    std::unique_ptr<ProcessResolver> resolver_;
    std::unique_ptr<test::BlockListProvider> provider_;
    std::unique_ptr<NfqueueDriver> driver_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper the test body would carry on.
#define REQUIRE_ATTRIBUTION()                                                               \
    do {                                                                                    \
        if (!attribution_) GTEST_SKIP() << "no BPF socket attribution: " << cgroupProblem_; \
    } while (false)

struct Family {
    const char* address;
    int tcpPort;
    int udpPort;
};

TEST_F(SenderAttributionTest, JudgesTcpAndUdpFlowsByTheSenderRecordedForTheirSocket) {
    REQUIRE_ATTRIBUTION();
    start(true);
    for (const Family& f : {Family{"127.0.0.1", servers_->tcp4Port(), servers_->udp4Port()},
                            Family{"::1", servers_->tcp6Port(), servers_->udp6Port()}}) {
        SCOPED_TRACE(f.address);
        EXPECT_THAT(run(a_, {"tcp-connect", f.address, std::to_string(f.tcpPort)}), StartsWith("connected"));
        EXPECT_EQ(run(a_, {"udp-echo", f.address, std::to_string(f.udpPort), "3000"}), "reply");
        // A refused connection is reported to B as an error, while a dropped datagram shows only
        // as a reply that never comes.
        EXPECT_THAT(run(b_, {"tcp-connect", f.address, std::to_string(f.tcpPort)}), StartsWith("error"));
        EXPECT_EQ(run(b_, {"udp-echo", f.address, std::to_string(f.udpPort), "300"}), "timeout");
    }
    // Two families with four runs each make 8 flows, and each must have been resolved by its
    // recorded sender.
    EXPECT_GE(count(*resolver_, Route::sender), 8u);
    EXPECT_THAT(provider_->seenPaths(), Contains(a_));
    EXPECT_THAT(provider_->seenPaths(), Contains(b_));
}

// B's bytes are B's, whoever holds the socket when they are judged: B sends and then becomes A,
// or a child of B becomes A (the newest holder) before B sends or connects.
TEST_F(SenderAttributionTest, ABlockedSendersBytesNeverLeaveWhateverHoldsTheSocketAfterwards) {
    REQUIRE_ATTRIBUTION();
    start(true);
    for (const Family& f : {Family{"127.0.0.1", servers_->tcp4Port(), servers_->udp4Port()},
                            Family{"::1", servers_->tcp6Port(), servers_->udp6Port()}}) {
        SCOPED_TRACE(f.address);
        const std::string udp = std::to_string(f.udpPort);
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(run(b_, {"udp-send-exec", f.address, udp, "300", a_}), "timeout");
            EXPECT_EQ(run(b_, {"udp-fork-exec", f.address, udp, "300", a_}), "timeout");
            EXPECT_THAT(run(b_, {"tcp-fork-exec", f.address, std::to_string(f.tcpPort), a_}), StartsWith("error"));
        }
    }
    // Two families, three rounds and two UDP runs per round give 12 attempts, and not one datagram
    // may reach a server.
    EXPECT_EQ(servers_->udpDatagrams(), 0);
    // A must not be judged even once, although it is a holder of the socket in each of these runs.
    EXPECT_THAT(programsSeen(), Each(b_));
}

TEST_F(SenderAttributionTest, AnAllowedSendersDatagramArrivesAfterItExits) {
    REQUIRE_ATTRIBUTION();
    start(true);
    int sent = 0;
    for (const auto& [address, port] : {std::pair{"127.0.0.1", servers_->udp4Port()}, std::pair{"::1", servers_->udp6Port()}}) {
        for (int round = 0; round < 5; ++round, ++sent) {
            test::Peer peer(a_, {"udp-send-exit", address, std::to_string(port)}, cgroup_.procs());
            // The exit only shows that the peer is done; its datagram may still await a verdict,
            // with no process left to look up.
            EXPECT_EQ(peer.wait(), 0);
        }
    }
    // Polls for up to 300 times 10 ms, about 3 seconds, and stops as soon as all 10 datagrams are
    // in.
    for (int waited = 0; waited < 300 && servers_->udpDatagrams() < sent; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the last verdicts
    }
    EXPECT_EQ(servers_->udpDatagrams(), sent);
    EXPECT_THAT(programsSeen(), Each(a_));
}

// The allowed mark sits on the connection of the address pair; only the allowed socket may use it.
TEST_F(SenderAttributionTest, ANewSocketOnAnAllowedAddressPairIsJudgedAgain) {
    REQUIRE_ATTRIBUTION();
    start(true);
    for (const auto& [family, address, port] : {std::tuple{AF_INET, "127.0.0.1", servers_->udp4Port()},
                                                std::tuple{AF_INET6, "::1", servers_->udp6Port()}}) {
        SCOPED_TRACE(address);
        // A fixed local port gives A's and B's sockets the same address pair, so B meets the
        // connection A was allowed on.
        const std::string local = std::to_string(test::freeUdpPort(family));
        // Each new socket of A is judged (and allowed) again.
        const auto judged = programsSeen().size();
        ASSERT_EQ(run(a_, {"udp-echo", address, std::to_string(port), "3000", local}), "reply");
        ASSERT_EQ(run(a_, {"udp-echo", address, std::to_string(port), "3000", local}), "reply");
        // Compared with a count taken in this pass, since B's runs in the first family add
        // judgements too.
        EXPECT_EQ(programsSeen().size(), judged + 2);
        // A's two echoes are already counted here, 2 in the first family and 4 in the second; B's
        // three rounds must add nothing.
        const int arrived = servers_->udpDatagrams();
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(run(b_, {"udp-echo", address, std::to_string(port), "300", local}), "timeout");
        }
        EXPECT_EQ(servers_->udpDatagrams(), arrived);
    }
    EXPECT_THAT(provider_->seenPaths(), Contains(b_));
}

// Without a record (attribution off, or a socket older than the daemon) every process holding the
// socket must be allowed.
TEST_F(SenderAttributionTest, WithoutARecordEveryHolderOfTheSocketMustBeAllowed) {
    // Needs no attribution, so this test has no skip of its own, and its peers start outside the
    // test cgroup.
    start(false);
    const std::string udp = std::to_string(servers_->udp4Port());
    EXPECT_EQ(test::runPeer(a_, {"udp-echo", "127.0.0.1", udp, "3000"}), "reply");
    // The child has become A but B still holds the socket, and one blocked holder is enough to
    // drop the packet.
    EXPECT_EQ(test::runPeer(b_, {"udp-fork-exec", "127.0.0.1", udp, "300", a_}), "timeout");
    EXPECT_THAT(test::runPeer(b_, {"tcp-fork-exec", "127.0.0.1", std::to_string(servers_->tcp4Port()), a_}),
                StartsWith("error"));
    // The single datagram is the one from A's echo above.
    EXPECT_EQ(servers_->udpDatagrams(), 1);
    // One scan of the process table at least for each of the three peer runs.
    EXPECT_GE(count(*resolver_, Route::procScan), 3u);
    EXPECT_THAT(provider_->seenPaths(), Contains(b_));
}

}  // namespace
}  // namespace quorvel::nfqueue
