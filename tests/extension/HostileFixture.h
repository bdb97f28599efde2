#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/nfqueue/SocketAttribution.h"
#include "tests/extension/DaemonStack.h"
#include "tests/extension/OutsideHost.h"
#include "tests/platform/nfqueue/EchoServers.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/PeerProcess.h"
#include "tests/platform/nfqueue/TestCgroup.h"
#include "tests/support/TempFolder.h"

namespace quorvel::extension {

inline constexpr uid_t kOtherUser = 65534;

/// A local user tries to get a blocked program B's bytes out past the filter, beside an allowed
/// program A: through A's ports, A's connections from outside, protocols without ports, and by
/// pushing out the records of who made each socket. Everything runs in network namespaces of the
/// test's own (this host and one outside host on a link), the programs in a cgroup of its own.
class HostileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
        if (auto problem = cgroup_.create()) GTEST_SKIP() << problem->c_str();
        if (auto problem = outside_.create()) GTEST_SKIP() << *problem;
        // Every user may open ping sockets, as on Debian.
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
        a_ = install("program-a");
        b_ = install("program-b");
        self_ = std::filesystem::read_symlink("/proc/self/exe").string();
    }
    std::string install(const std::string& name) {
        const std::string path = folder_ / name;
        std::filesystem::copy_file(QUORVEL_HOSTILE_PEER, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path;
    }

    /// The daemon's pieces, with attribution on the test's cgroup; B is blocked, A and this test's
    /// own servers allowed.
    void start(bool lockdown = false, const std::function<void(nfqueue::NfqueueOptions&)>& tune = {}) {
        std::string problem;
        attribution_ = nfqueue::SocketAttribution::attach(cgroup_.path(), &problem);
        if (!attribution_) GTEST_SKIP() << "no BPF socket attribution: " << problem;
        daemon_ = std::make_unique<quorvel::test::DaemonStack>(attribution_.get(), VerdictRules{}, tune);
        ASSERT_EQ(daemon_->startError(), std::nullopt);
        ASSERT_TRUE(daemon_->driver().judgesBySocket()) << daemon_->driver().socketRulesProblem();
        daemon_->provider().shouldAcceptNewConnection(reports_);
        push(lockdown);
    }

    void push(bool lockdown) {
        FilterPolicy policy;
        policy.enabled = true;
        policy.lockdown = lockdown;
        policy.blockLoopback = true;
        policy.allowedPaths = {a_, self_};
        daemon_->push(policy);
    }

    /// A peer in the test's cgroup; B as another user.
    std::unique_ptr<nfqueue::test::Peer> run(const std::string& program, const std::vector<std::string>& args) {
        const std::optional<uid_t> user = program == b_ ? std::optional(kOtherUser) : std::nullopt;
        return std::make_unique<nfqueue::test::Peer>(program, args, cgroup_.procs(), user);
    }
    std::string result(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 5000) {
        return run(program, args)->line(timeoutMs);
    }

    bool reported(const std::string& path) const {
        const auto paths = reports_->blockedPaths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }

    /// A stream and a datagram sink on the outside host.
    void listenOutside(quorvel::test::TagSink& sink, int& tcpPort, int& udpPort) {
        outside_.inside([&] {
            sink.stream(quorvel::test::OutsideHost::kThere4, tcpPort);
            sink.datagrams(quorvel::test::OutsideHost::kThere4, udpPort);
        });
        sink.start();
    }
    /// Whether what packets filed in the kernel is all taken or swept out within a few seconds.
    ::testing::AssertionResult pendingDrained() {
        for (int i = 0; i < 150 && attribution_->pendingCount() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (const std::size_t left = attribution_->pendingCount(); left != 0) {
            return ::testing::AssertionFailure() << left << " entries left";
        }
        return ::testing::AssertionSuccess();
    }

    /// Waits for what is on its way to arrive.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    nfqueue::test::ScopedNetworkNamespace namespace_;
    nfqueue::test::TestCgroup cgroup_;
    quorvel::test::OutsideHost outside_;
    quorvel::test::TempFolder folder_;
    std::string a_, b_, self_;
    std::unique_ptr<nfqueue::SocketAttribution> attribution_;
    std::shared_ptr<quorvel::test::RecordingClient> reports_ = std::make_shared<quorvel::test::RecordingClient>();
    std::unique_ptr<quorvel::test::DaemonStack> daemon_;
};

}  // namespace quorvel::extension
