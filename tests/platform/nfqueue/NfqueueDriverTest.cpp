/*
 * Runs an NfqueueDriver inside a private network namespace and checks what separate peer processes
 * experience when their executable is allowed or blocked. The fixture copies one peer binary under
 * two names, so both behave alike and differ only in path, which is what gets blocked. Tests start
 * local echo servers, connect a block-list provider to a driver, and judge by the line of text a
 * peer prints. The provider is declared before the driver, so the driver is destroyed first.
 */
#include "platform/nfqueue/NfqueueDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include "platform/nfqueue/ProcessResolver.h"
#include "tests/platform/nfqueue/BlockListProvider.h"
#include "tests/platform/nfqueue/EchoServers.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/PeerProcess.h"
#include "tests/support/TempFolder.h"

namespace quorvel::nfqueue {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test::Peer;
using test::runPeer;

using test::kKernelWindow;
// 131072, the window for tests whose flows should stay queued; kKernelWindow is the choice when
// they should be left to the kernel.
constexpr std::uint64_t kQueuedWindow = 128 * 1024;

class NfqueueDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a host without
        // namespaces reports a skip instead of a failure. TearDown still runs then, with temp_
        // null, which reset accepts.
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
        temp_ = std::make_unique<quorvel::test::TempFolder>();
        folder_ = temp_->path();
        // The owner needs execute permission on the copies, because the peers are started from
        // these very paths.
        for (const auto* name : {"allowed-peer", "blocked-peer"}) {
            fs::copy_file(QUORVEL_NFQUEUE_PEER, folder_ / name, fs::copy_options::overwrite_existing);
            fs::permissions(folder_ / name, fs::perms::owner_all);
        }
        allowed_ = (folder_ / "allowed-peer").string();
        blocked_ = (folder_ / "blocked-peer").string();
    }
    void TearDown() override {
        temp_.reset();
    }

    /// A driver in this namespace, filtering with `provider`.
    std::unique_ptr<NfqueueDriver> startDriver(test::BlockListProvider& provider) {
        auto driver = std::make_unique<NfqueueDriver>(provider);
        // The provider has to know its host before start, since flows may arrive from then on.
        provider.setHost(*driver);
        // The placeholder text makes a callback that never ran fail the check below. As error is a
        // local captured by reference, start is expected to report before it returns.
        std::optional<std::string> error = "not called";
        driver->start([&](std::optional<std::string> e) { error = std::move(e); });
        EXPECT_EQ(error, std::nullopt);
        return driver;
    }

    // A save that fails gives an empty string, which contains no rule.
    static std::string filterTable() { return NetfilterTables(false).save().value_or(""); }

    test::ScopedNetworkNamespace namespace_;
    std::unique_ptr<quorvel::test::TempFolder> temp_;
    fs::path folder_;
    std::string allowed_;
    std::string blocked_;
};

// Matches by prefix because a number follows the error name. A timeout is not among the
// alternatives, so a connection attempt that merely hangs does not pass for a block.
const auto kImmediateFailure =
    AnyOf(StartsWith("error ECONNABORTED"), StartsWith("error ECONNREFUSED"), StartsWith("error ECONNRESET"),
          StartsWith("error EPERM"));

// Reads the number after the last space, so "error ECONNRESET 12" gives 12. Text that does not
// start with a number there makes stoi throw, which is why the caller checks for an error line
// first.
int millisecondsOf(const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)); }

TEST_F(NfqueueDriverTest, AllowedExecutableConnectsAndABlockedOneFailsAtOnce) {
    test::EchoServers servers;
    ProcessResolver resolver;
    test::BlockListProvider provider(resolver, kQueuedWindow);
    provider.block(blocked_);
    auto driver = startDriver(provider);

    const std::string tcp4 = std::to_string(servers.tcp4Port());
    const std::string tcp6 = std::to_string(servers.tcp6Port());
    const std::string udp4 = std::to_string(servers.udp4Port());
    EXPECT_THAT(runPeer(allowed_, {"tcp-connect", "127.0.0.1", tcp4}), StartsWith("connected"));
    EXPECT_THAT(runPeer(allowed_, {"tcp-connect", "::1", tcp6}), StartsWith("connected"));
    EXPECT_EQ(runPeer(allowed_, {"udp-echo", "127.0.0.1", udp4, "3000"}), "reply");

    for (const auto& [address, port] : {std::pair{"127.0.0.1", tcp4}, std::pair{"::1", tcp6}}) {
        const std::string result = runPeer(blocked_, {"tcp-connect", address, port});
        EXPECT_THAT(result, kImmediateFailure) << address;
        // A dropped SYN would only be retried after a second; this is the destroyed socket.
        if (result.rfind("error", 0) == 0) {
            EXPECT_LT(millisecondsOf(result), 1000) << result;
        }
    }
    // UDP has no handshake that could fail, so a blocked datagram shows only as a reply that does
    // not come.
    EXPECT_EQ(runPeer(blocked_, {"udp-echo", "127.0.0.1", udp4, "300"}), "timeout");

    // Both executables must have been judged under their own full path, and no flow with an empty
    // one.
    const auto seen = provider.seenPaths();
    EXPECT_THAT(seen, Contains(allowed_));
    EXPECT_THAT(seen, Contains(blocked_));
    EXPECT_THAT(seen, Not(Contains("")));
}

TEST_F(NfqueueDriverTest, BlockingAnExecutableCutsItsEstablishedConnection) {
    test::EchoServers servers;
    // In the kernel (a window as large as the kernel threshold) and still queued.
    for (const std::uint64_t window : {kKernelWindow, kQueuedWindow}) {
        SCOPED_TRACE(window);
        ProcessResolver resolver;
        test::BlockListProvider provider(resolver, window);
        auto driver = startDriver(provider);
        // The peer reports its progress in order. Blocking waits until both lines are read, so the
        // error that follows comes from cutting a connection that already carried data.
        Peer peer(allowed_, {"tcp-hold", "127.0.0.1", std::to_string(servers.tcp4Port())});
        ASSERT_EQ(peer.line(), "connected");
        ASSERT_EQ(peer.line(), "flowing");
        provider.block(allowed_);
        EXPECT_THAT(peer.line(), AnyOf("error ECONNABORTED", "error ECONNRESET"));
        // Ends the driver while the peer is still alive; left to scope exit, the peer, declared
        // later, would go first.
        driver.reset();
    }
}

TEST_F(NfqueueDriverTest, ABlockedConnectionLosesItsAllowedMark) {
    test::EchoServers servers;
    for (const auto& [family, address, port] : {std::tuple{AF_INET, "127.0.0.1", servers.udp4Port()},
                                                std::tuple{AF_INET6, "::1", servers.udp6Port()}}) {
        SCOPED_TRACE(address);
        ProcessResolver resolver;
        test::BlockListProvider provider(resolver, kKernelWindow);
        auto driver = startDriver(provider);
        // Both peers bind this one local port, so the second datagram has the same addresses and
        // ports as the first and belongs to the same tracked connection.
        const std::string local = std::to_string(test::freeUdpPort(family));
        ASSERT_EQ(runPeer(allowed_, {"udp-echo", address, std::to_string(port), "3000", local}), "reply");

        provider.block(allowed_);
        // The block must have taken full effect before the next datagram is sent, or that datagram
        // could still pass under the old mark and be answered.
        ASSERT_TRUE(driver->waitUntilIdle(5.0));
        // A new socket on the same port reuses the connection; its datagram must come back to be judged.
        EXPECT_EQ(runPeer(allowed_, {"udp-echo", address, std::to_string(port), "300", local}), "timeout");
        driver.reset();
    }
}

TEST_F(NfqueueDriverTest, TrafficPassesWhileNoDriverListensAndACrashedRunIsCleanedUp) {
    // A driver that blocks everything, killed without a chance to remove its rules.
    int ready[2];
    // The pipe carries one byte from the child once its start has reported, so the parent does not
    // test a driver that is still setting up.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ProcessResolver resolver;
        test::BlockListProvider provider(resolver, kQueuedWindow);
        provider.setBlockEverything(true);
        NfqueueDriver driver(provider);
        provider.setHost(driver);
        // Stays 'n' if the callback does not run, so only a reported success sends 'y'.
        char ok = 'n';
        driver.start([&](std::optional<std::string> error) { ok = error ? 'n' : 'y'; });
        (void)!::write(ready[1], &ok, 1);
        // The child must not leave this block: returning would run the driver's destructor and
        // then continue the test in a second process. The loop is needed because pause returns
        // after a handled signal.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    // If the child dies before writing, read meets the end of the pipe, since the parent has
    // closed its own write end. The value then stays 'n' and the assertion fails instead of the
    // test hanging.
    char ok = 'n';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    test::EchoServers servers;
    const std::string tcp4 = std::to_string(servers.tcp4Port());
    // Shows that the child's driver is really filtering before it is killed; otherwise the
    // successful connections later would prove nothing.
    EXPECT_THAT(runPeer(blocked_, {"tcp-connect", "127.0.0.1", tcp4}), kImmediateFailure);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped, so its sockets are closed, yet its jump rule is still in place.
    // The connections below therefore pass through a rule whose queue has no listener.
    ASSERT_THAT(filterTable(), HasSubstr("-A OUTPUT -j QUORVEL"));
    EXPECT_THAT(runPeer(blocked_, {"tcp-connect", "127.0.0.1", tcp4}), StartsWith("connected"));
    EXPECT_EQ(runPeer(blocked_, {"udp-echo", "127.0.0.1", std::to_string(servers.udp4Port()), "3000"}), "reply");

    // The next run replaces the leftovers, and its stop leaves nothing behind.
    ProcessResolver resolver;
    test::BlockListProvider provider(resolver, kQueuedWindow);
    provider.block(blocked_);
    auto driver = startDriver(provider);
    const std::string table = filterTable();
    // Equal first and last positions mean the jump rule does not occur twice. They are also equal
    // when it is absent, so the blocked connection below shows that the filter is active.
    EXPECT_EQ(table.find("-A OUTPUT -j QUORVEL"), table.rfind("-A OUTPUT -j QUORVEL")) << table;
    EXPECT_THAT(runPeer(blocked_, {"tcp-connect", "127.0.0.1", tcp4}), kImmediateFailure);

    bool stopped = false;
    // The callback has to run before stop returns, as the flag is read on the next line. The
    // provider still blocks this path afterwards, so the final connection succeeds only because
    // the rules are gone.
    driver->stop(0, [&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_THAT(filterTable(), Not(HasSubstr("QUORVEL")));
    EXPECT_THAT(NetfilterTables(true).save().value_or(""), Not(HasSubstr("QUORVEL")));
    EXPECT_THAT(runPeer(blocked_, {"tcp-connect", "127.0.0.1", tcp4}), StartsWith("connected"));
}

}  // namespace
}  // namespace quorvel::nfqueue
