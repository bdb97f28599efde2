#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/nfqueue/NfqueueDriver.h"
#include "platform/nfqueue/ProcessResolver.h"
#include "platform/process/ChildProcess.h"
#include "tests/main/engines/EndToEndSupport.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/support/FirstLine.h"

extern char** environ;

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// A documentation address on the namespace's loopback device: to the filter it is an ordinary
// remote host, and the traffic never leaves the namespace.
constexpr const char* kServerAddress = "198.51.100.7";

/// The first line a copy of the peer program prints, or "(none)" within 5 s.
std::string runPeer(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    return firstLineOf(std::move(all));
}

/// The application and the filter daemon with the kernel's queue, in a private network namespace
/// (root only): what the store decides is what a real connection meets.
class FirewallNetfilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
        const auto added = process::runChildProcess("/usr/sbin/ip", {"address", "add", std::string(kServerAddress) + "/32",
                                                                      "dev", "lo"});
        if (!added.succeeded()) GTEST_SKIP() << "cannot add an address in the namespace";
        listener_ = listenOn(kServerAddress);
        ASSERT_GE(listener_, 0);

        peer_ = temp_ / "peer";
        fs::copy_file(QUORVEL_NFQUEUE_PEER, peer_, fs::copy_options::overwrite_existing);
        fs::permissions(peer_, fs::perms::owner_all);

        resolver_ = std::make_unique<nfqueue::ProcessResolver>();
        daemon_ = std::make_unique<EndToEndDaemon>(
            socketPath_, *resolver_,
            [](flowfilter::FlowFilterProvider& provider) {
                nfqueue::NfqueueOptions options;
                options.rules.queueNumber = 7411;
                options.rules.markMask = 0x00f00000;
                options.rules.allowMark = 0x00100000;
                return std::make_unique<nfqueue::NfqueueDriver>(provider, options);
            },
            log_);
        ASSERT_EQ(daemon_->startError, std::nullopt) << ::testing::PrintToString(log_.messages());
    }
    void TearDown() override {
        app_.engine.reset();
        daemon_.reset();
        if (listener_ >= 0) ::close(listener_);
    }

    static int listenOn(const char* address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &where.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::string port() const {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
        return std::to_string(ntohs(bound.sin_port));
    }
    std::string connectPeer() { return runPeer(peer_, {"tcp-connect", kServerAddress, port()}); }

    nfqueue::test::ScopedNetworkNamespace namespace_;
    TempFolder temp_;
    std::string socketPath_ = temp_ / "filter.sock";
    std::string peer_;
    int listener_ = -1;
    log::CapturingLogger log_;
    // Made inside the namespace: its kernel queries must see the namespace's sockets.
    std::unique_ptr<nfqueue::ProcessResolver> resolver_;
    EndToEndApplication app_{temp_ / "state", socketPath_};
    std::unique_ptr<EndToEndDaemon> daemon_;
};

TEST_F(FirewallNetfilterTest, BlockingAnExecutableInTheStoreMakesItsConnectFail) {
    app_.list(peer_, true);
    ASSERT_TRUE(app_.connect([&] { return daemon_->allows(peer_); })) << app_.engine->status().label();
    EXPECT_EQ(connectPeer().rfind("connected", 0), 0u);

    app_.store->setAppAllowed(peer_, false);
    ASSERT_TRUE(app_.main.pumpUntil([&] { return !daemon_->allows(peer_); }));
    const auto refused = connectPeer();
    EXPECT_EQ(refused.rfind("error", 0), 0u) << refused;
    // The dropped connection comes back to the store as a blocked attempt.
    EXPECT_TRUE(app_.main.pumpUntil([&] { return app_.store->blockedAttemptsTotal >= 1; }));

    app_.store->setAppAllowed(peer_, true);
    ASSERT_TRUE(app_.main.pumpUntil([&] { return daemon_->allows(peer_); }));
    EXPECT_EQ(connectPeer().rfind("connected", 0), 0u);
}

}  // namespace
}  // namespace quorvel::test
