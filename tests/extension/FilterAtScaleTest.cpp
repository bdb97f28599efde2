// The filter under a burst of new connections, as the daemon runs it: each connection's first packet
// waits for a verdict and nothing after it does; no segment overtakes an earlier one; the traffic
// counters see every byte. Senders run in a cgroup of the test's own, the receiver on a host
// outside the test's network namespace.

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "extension/TrafficTotals.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "platform/nfqueue/SocketTraffic.h"
#include "tests/extension/DaemonStack.h"
#include "tests/extension/OutsideHost.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/QueueCounts.h"
#include "tests/platform/nfqueue/TestCgroup.h"

namespace quorvel::extension {
namespace {

using test::OutsideHost;

sockaddr_in outside(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, OutsideHost::kThere4, &a.sin_addr);
    return a;
}

/// What the outside host's TCP server saw: bytes, and segments that came after a later one.
struct Received {
    std::size_t bytes = 0;
    std::uint64_t outOfOrder = 0;
    int connections = 0;
};

class FilterAtScaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
        if (auto problem = cgroup_.create()) GTEST_SKIP() << *problem;
        if (auto problem = outside_.create()) GTEST_SKIP() << *problem;
        // Only IPv4 here: the kernel's own IPv6 (neighbour discovery, multicast listener reports,
        // sent on its own timers, also as IPv6 is switched off) would add packets of its own to the
        // queue's count. The raw table drops it before the filter sees it.
        const nfqueue::ToolResult quiet =
            nfqueue::runTool({"/usr/sbin/ip6tables-restore", "--noflush"}, "*raw\n-A OUTPUT -j DROP\nCOMMIT\n");
        ASSERT_EQ(quiet.status, 0) << quiet.errors;
        std::string problem;
        attribution_ = nfqueue::SocketAttribution::attach(cgroup_.path(), &problem);
        if (!attribution_) GTEST_SKIP() << "no BPF socket attribution: " << problem;
        traffic_ = nfqueue::SocketTraffic::attach(cgroup_.path(), &problem);
        if (!traffic_) GTEST_SKIP() << "no BPF traffic counting: " << problem;
        totals_ = std::make_unique<TrafficTotals>(*traffic_, processes_, dispatch::SystemClock::shared());
        daemon_ = std::make_unique<test::DaemonStack>(attribution_.get());
        ASSERT_EQ(daemon_->startError(), std::nullopt);
        ASSERT_TRUE(daemon_->driver().judgesBySocket()) << daemon_->driver().socketRulesProblem();
        daemon_->provider().shouldAcceptNewConnection(client_);
    }

    /// Filtering on with this program (whose children send) allowed, and a data limit if given.
    void push(std::int64_t remainingQuota = -1) {
        FilterPolicy policy;
        policy.enabled = true;
        policy.allowedPaths = {std::filesystem::read_symlink("/proc/self/exe").string()};
        policy.remainingQuotaBytes = remainingQuota;
        daemon_->push(policy);
    }

    /// Runs `body` in a new process in the test's cgroup and waits for it; its pid, or -1 when it
    /// failed. The child of this many-threaded process allocates nothing: the sanitizers' allocator
    /// may have been locked by another thread at the fork.
    pid_t inCgroup(const std::function<int()>& body) {
        const std::string procs = cgroup_.procs();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(126);
            ::close(fd);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? pid : -1;
    }

    std::uint64_t queued() const { return nfqueue::test::queueCounts(nfqueue::NfqueueOptions{}.rules.queueNumber).queued; }

    nfqueue::test::ScopedNetworkNamespace namespace_;
    nfqueue::test::TestCgroup cgroup_;
    OutsideHost outside_;
    std::unique_ptr<nfqueue::SocketAttribution> attribution_;
    std::unique_ptr<nfqueue::SocketTraffic> traffic_;
    ProcTrafficProcesses processes_;
    std::unique_ptr<TrafficTotals> totals_;
    std::unique_ptr<test::DaemonStack> daemon_;
    std::shared_ptr<test::RecordingClient> client_ = std::make_shared<test::RecordingClient>();
};

/// A TCP server on the outside host that reads every connection to its end, until `connections`
/// have ended.
class OutsideServer {
public:
    OutsideServer(OutsideHost& host, int connections) {
        host.inside([&] {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in any = outside(0);
            socklen_t length = sizeof any;
            ::bind(listener_, reinterpret_cast<sockaddr*>(&any), length);
            ::listen(listener_, 256);
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &length);
            port_ = ntohs(any.sin_port);
        });
        thread_ = std::thread([this, connections] {
            std::vector<char> buffer(1 << 16);
            for (int i = 0; i < connections; ++i) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) break;
                for (ssize_t n; (n = ::recv(c, buffer.data(), buffer.size(), 0)) > 0;) {
                    received_.bytes += static_cast<std::size_t>(n);
                }
                tcp_info info{};
                socklen_t size = sizeof info;
                if (::getsockopt(c, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) received_.outOfOrder += info.tcpi_rcv_ooopack;
                ++received_.connections;
                ::close(c);
            }
        });
    }
    ~OutsideServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    Received wait() {
        thread_.join();
        return received_;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    Received received_;
};

// What the senders send, made before any of them is forked (see inCgroup).
const std::vector<char> kPayload(8 << 20, 'q');

/// `connections` connections one after another, each sending `bytes` (at most 8 MiB) at once and
/// closing.
int burst(int port, int connections, std::size_t bytes) {
    if (bytes > kPayload.size()) return 3;
    const char* data = kPayload.data();
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = outside(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
        for (std::size_t sent = 0; sent < bytes;) {
            const ssize_t n = ::send(fd, data + sent, bytes - sent, MSG_NOSIGNAL);
            if (n <= 0) return 2;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    return 0;
}

TEST_F(FilterAtScaleTest, ABurstOfShortConnectionsArrivesInOrderAndIsCountedInFull) {
    push();
    constexpr int kConnections = 60;
    constexpr std::size_t kBytes = 256 * 1024;
    OutsideServer server(outside_, kConnections);
    const std::uint64_t before = queued();
    const pid_t sender = inCgroup([&] { return burst(server.port(), kConnections, kBytes); });
    ASSERT_GT(sender, 0);
    const Received received = server.wait();
    EXPECT_EQ(received.connections, kConnections);
    EXPECT_EQ(received.bytes, kConnections * kBytes);
    EXPECT_EQ(received.outOfOrder, 0u) << "segments arrived after later ones";
    EXPECT_EQ(queued() - before, static_cast<std::uint64_t>(kConnections));
    totals_->collect();
    std::int64_t counted = -1;
    for (const auto& p : totals_->processes(std::nullopt)) {
        if (p.pid == sender) counted = p.bytesOut;
    }
    EXPECT_EQ(counted, static_cast<std::int64_t>(kConnections * kBytes));
}

/// A UDP server on the outside host that answers every datagram.
class OutsideEcho {
public:
    explicit OutsideEcho(OutsideHost& host) {
        host.inside([&] {
            fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in any = outside(0);
            socklen_t length = sizeof any;
            ::bind(fd_, reinterpret_cast<sockaddr*>(&any), length);
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length);
            port_ = ntohs(any.sin_port);
            const timeval tick{0, 100 * 1000};  // to notice the end
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        });
        thread_ = std::thread([this] {
            while (!stop_) {
                char byte;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                if (::recvfrom(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &length) != 1) continue;
                ++datagrams_;
                ::sendto(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
    }
    ~OutsideEcho() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int datagrams() const { return datagrams_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> datagrams_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Only a socket's first packet waits for the daemon, whatever the protocol, and also where the
// traffic counts against a data limit (which the kernel counts). A datagram socket asks and is
// answered before it sends on; what it sent before its verdict would wait in the queue behind the
// first, as nothing may overtake it.
TEST_F(FilterAtScaleTest, EachNewSocketQueuesOnePacket) {
    constexpr int kFlows = 20;
    OutsideEcho echo(outside_);
    const int udpPort = echo.port();
    const struct {
        const char* what;
        std::int64_t quota;
        bool tcp;
    } cases[] = {{"tcp", -1, true}, {"udp", -1, false}, {"tcp with a data limit", std::int64_t{1} << 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        push(c.quota);
        OutsideServer server(outside_, c.tcp ? kFlows : 0);
        const std::uint64_t before = queued();
        const pid_t sender = inCgroup([&] {
            if (c.tcp) return burst(server.port(), kFlows, 64 * 1024);
            for (int i = 0; i < kFlows; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in to = outside(udpPort);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
                for (int d = 0; d < 5; ++d) {
                    char answer;
                    if (::send(fd, "u", 1, 0) != 1 || ::recv(fd, &answer, 1, 0) != 1) return 2;
                }
                ::close(fd);
            }
            return 0;
        });
        ASSERT_GT(sender, 0);
        if (c.tcp) {
            EXPECT_EQ(server.wait().bytes, kFlows * 64u * 1024u);
        }
        EXPECT_EQ(queued() - before, static_cast<std::uint64_t>(kFlows));
    }
    EXPECT_EQ(echo.datagrams(), kFlows * 5);
}

// The kernel counts what passes against the data limit and stops it there: the transfer under way
// is cut near the limit, the application is told, and what asks next is refused.
TEST_F(FilterAtScaleTest, TrafficStopsAtTheDataLimit) {
    constexpr std::int64_t kLimit = 1 << 20;
    push(kLimit);
    OutsideServer server(outside_, 1);
    const pid_t sender = inCgroup([&] { return burst(server.port(), 1, 8 << 20) == 2 ? 0 : 1; });
    EXPECT_GT(sender, 0) << "the transfer went through";
    const std::size_t received = server.wait().bytes;
    // The limit counts payload both ways; a batch of counting may pass it by up to 64 KiB.
    EXPECT_GE(received, static_cast<std::size_t>(kLimit) - (64 << 10));
    EXPECT_LE(received, static_cast<std::size_t>(kLimit) + (64 << 10));
    for (int waited = 0; waited < 100 && client_->limitsHit() == 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(client_->limitsHit(), 1);
    OutsideServer next(outside_, 0);
    EXPECT_EQ(inCgroup([&] { return burst(next.port(), 1, 1024); }), -1) << "a new connection got through";
}

}  // namespace
}  // namespace quorvel::extension

