// The connections the sampler reads for each process, from real sockets in a network namespace of
// the test's own whose loopback carries addresses of every kind.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "main/engines/TrafficSources.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/peer/PeerAddress.h"

namespace quorvel::engines {
namespace {

SocketSummary summary(std::vector<std::string> peers) {
    SocketSummary s;
    for (const auto& peer : peers) s.addPeer(peer);
    return s;
}

TEST(SocketSummary, SortsPeersByTheHostRule) {
    const struct {
        std::vector<std::string> peers;
        bool loopback, local, external;
        std::set<std::string> remote;
    } cases[] = {
        {{"127.0.0.1"}, true, false, false, {}},
        {{"::1"}, true, false, false, {}},
        {{"10.0.0.2", "192.168.1.1", "169.254.3.4", "172.16.0.5", "172.31.255.1", "fe80::1", "fd12::1", "fc00::2"},
         false, true, false, {}},
        {{"172.15.0.1", "172.32.0.1", "2001:db8::1"}, false, false, true, {"172.15.0.1", "172.32.0.1", "2001:db8::1"}},
        {{"127.0.0.1", "203.0.113.7", ""}, true, false, true, {"203.0.113.7"}},
    };
    for (const auto& c : cases) {
        const SocketSummary s = summary(c.peers);
        EXPECT_EQ(s.hasLoopback, c.loopback) << c.peers.front();
        EXPECT_EQ(s.hasLocal, c.local) << c.peers.front();
        EXPECT_EQ(s.hasExternal, c.external) << c.peers.front();
        EXPECT_EQ(s.remoteIPs, c.remote) << c.peers.front();
    }
}

/// The address a connection from this namespace goes to, and whether over UDP.
struct Peer {
    const char* address;
    bool udp = false;
};

/// `address` on the test's port 7000 (a link-local one on lo); false when it is no address.
bool socketAddress(const std::string& address, sockaddr_storage& storage, socklen_t& length) {
    if (!nfqueue::test::peerAddress(address.c_str(), 7000, storage, length)) return false;
    if (address.starts_with("fe80:")) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_scope_id = ::if_nametoindex("lo");
    return true;
}

// Connects to each peer (TCP to a listener the test holds on port 7000, UDP needing none) and holds
// the sockets until killed.
[[noreturn]] void holdConnections(const std::vector<Peer>& peers, int ready) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const Peer& peer : peers) {
        sockaddr_storage storage;
        socklen_t length;
        if (!socketAddress(peer.address, storage, length)) ::_exit(2);
        const int fd = ::socket(storage.ss_family, (peer.udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) ::_exit(3);
    }
    (void)!::write(ready, "r", 1);
    for (;;) ::pause();
}

// The kernel routes to an IPv6 address added to lo only once a work queue of its own has run, which
// on a busy machine is after `ip` returns. Waits (up to 5 s) until a datagram socket can connect.
bool routed(const std::string& address) {
    sockaddr_storage storage;
    socklen_t length;
    if (!socketAddress(address, storage, length)) return false;
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
        ::close(fd);
        if (connected) return true;
        ::poll(nullptr, 0, 10);
    }
    return false;
}

class ConnectionsInANamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = space.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        for (const char* command : {"ip addr add 10.9.8.7/32 dev lo", "ip addr add 192.168.77.1/32 dev lo",
                                    "ip addr add 172.20.0.5/32 dev lo", "ip addr add 169.254.9.9/32 dev lo",
                                    "ip addr add 203.0.113.50/32 dev lo", "ip addr add 203.0.113.51/32 dev lo",
                                    // A prefix route through lo would be an unreachable route
                                    // in the main table, which now and then answers a connection.
                                    "ip -6 addr add fd12::1/128 dev lo nodad noprefixroute",
                                    "ip -6 addr add fe80::9/128 dev lo nodad noprefixroute",
                                    "ip -6 addr add 2001:db8::5/128 dev lo nodad noprefixroute"}) {
            // The thread's namespace is the one a child starts in.
            if (std::system((std::string(command) + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot run: " << command;
        }
        for (const char* address : {"fd12::1", "fe80::9", "2001:db8::5"}) ASSERT_TRUE(routed(address)) << address;
        for (const int family : {AF_INET6}) {
            const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(7000);
            const int no = 0, yes = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);  // IPv4 peers too
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
            ASSERT_EQ(::listen(fd, 64), 0);
            listener = fd;
        }
    }
    void TearDown() override {
        for (const pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (listener >= 0) ::close(listener);
    }

    pid_t start(const std::vector<Peer>& peers) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) holdConnections(peers, ready[1]);
        ::close(ready[1]);
        char byte;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "a child could not connect";
        ::close(ready[0]);
        children.push_back(pid);
        return pid;
    }

    nfqueue::test::ScopedNetworkNamespace space;
    int listener = -1;
    std::vector<pid_t> children;
};

TEST_F(ConnectionsInANamespace, EachProcessIsSummedUpFromThePeersOfItsSockets) {
    const struct {
        const char* what;
        std::vector<Peer> peers;
        SocketSummary expected;
    } cases[] = {
        {"loopback", {{"127.0.0.1"}, {"::1"}}, summary({"127.0.0.1"})},
        {"IPv4 through a dual-stack socket", {{"::ffff:127.0.0.1"}}, summary({"127.0.0.1"})},
        {"LAN", {{"10.9.8.7"}, {"192.168.77.1"}, {"172.20.0.5"}}, summary({"10.9.8.7"})},
        {"link-local", {{"169.254.9.9"}, {"fe80::9"}}, summary({"fe80::1"})},
        {"IPv6 unique local over UDP", {{"fd12::1", true}}, summary({"fd12::1"})},
        {"public", {{"203.0.113.50"}, {"203.0.113.51", true}, {"2001:db8::5"}},
         summary({"203.0.113.50", "203.0.113.51", "2001:db8::5"})},
        {"loopback and public", {{"127.0.0.1"}, {"203.0.113.50"}}, summary({"127.0.0.1", "203.0.113.50"})},
    };
    std::map<pid_t, const char*> whatOf;
    for (const auto& c : cases) whatOf[start(c.peers)] = c.what;

    // Made in the namespace: its socket dumps see this namespace's sockets.
    SocketCounterSource source;
    const TrafficSample sample = source.sample();
    ASSERT_FALSE(sample.readings.empty());
    std::map<std::string, SocketSummary> found;
    for (const auto& process : sample.connections) {
        if (const auto what = whatOf.find(process.pid); what != whatOf.end()) {
            found[what->second] = process.summary;
            char self[4096];
            const auto n = ::readlink("/proc/self/exe", self, sizeof self);
            EXPECT_EQ(process.executablePath, std::string(self, static_cast<std::size_t>(std::max<ssize_t>(n, 0))));
        }
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(found.contains(c.what)) << c.what;
        EXPECT_EQ(found[c.what], c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quorvel::engines
