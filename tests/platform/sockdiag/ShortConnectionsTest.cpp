// The counter with the real kernel and real processes, in a network namespace of the test's own:
// connections that come and go between two samples.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/sockdiag/SocketByteCounter.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/sockdiag/LoopbackListener.h"

namespace quorvel::sockdiag {
namespace {

constexpr int kClients = 20;
constexpr std::size_t kBytesPerClient = 512 * 1024;

/// A forked process that listens on loopback, reads every connection to its end and closes it, and
/// reports the bytes it read once `kClients` connections are done. It runs until the test ends.
class Server {
public:
    Server() {
        int report[2], hold[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(report[0]);
            ::close(hold[1]);
            serve(report[1], hold[0]);
        }
        ::close(report[1]);
        ::close(hold[0]);
        report_ = report[0];
        hold_ = hold[1];
        if (::read(report_, &port_, sizeof port_) != sizeof port_) port_ = 0;
    }
    ~Server() {
        ::close(hold_);
        ::close(report_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    /// The bytes it read, once every client is done; 0 when it failed.
    std::uint64_t bytesRead() const {
        std::uint64_t total = 0;
        return ::read(report_, &total, sizeof total) == sizeof total ? total : 0;
    }

private:
    [[noreturn]] static void serve(int reportFd, int holdFd) {
        sockaddr_in address;
        const int listener = test::listenOnLoopback(kClients, address);
        if (listener < 0) ::_exit(1);
        const std::uint16_t port = ntohs(address.sin_port);
        if (::write(reportFd, &port, sizeof port) != sizeof port) ::_exit(1);
        // Every connection read as it comes, so that no client waits on another.
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        std::uint64_t total = 0;
        int finished = 0;
        static char buffer[65536];
        while (finished < kClients) {
            if (::poll(fds.data(), fds.size(), -1) < 0) ::_exit(1);
            for (std::size_t i = fds.size(); i-- > 1;) {
                if (!fds[i].revents) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    total += static_cast<std::uint64_t>(n);
                    continue;
                }
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                ++finished;
            }
            if (fds[0].revents) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection >= 0) fds.push_back({connection, POLLIN, 0});
            }
        }
        if (::write(reportFd, &total, sizeof total) != sizeof total) ::_exit(1);
        char byte;
        while (::read(holdFd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int report_ = -1;
    int hold_ = -1;
    std::uint16_t port_ = 0;
};

/// A forked process that connects, sends `kBytesPerClient` and exits.
pid_t startClient(std::uint16_t port) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    static const std::vector<char> data(kBytesPerClient, 'x');
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, 0);
        if (n <= 0) ::_exit(1);
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ::_exit(0);
}

std::uint64_t bytesInOf(const std::vector<ProcessTraffic>& processes, pid_t pid) {
    for (const auto& process : processes)
        if (process.pid == pid) return process.bytesIn;
    return 0;
}

// No sample is taken while the clients run, so none of these connections is ever seen open: the
// server's ends count only through the listener that accepted them. The clients' own ends are not
// counted (nothing tells whose they were once they are gone), and are not looked at here.
TEST(ShortConnections, ServerIsCountedForClientsThatCameAndWentBetweenTwoSamples) {
    nfqueue::test::ScopedNetworkNamespace space;
    if (const auto problem = space.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
    LinuxSocketCounterKernel kernel;  // this namespace's sockets
    ASSERT_TRUE(kernel.hearsCloses());
    LinuxSocketCounterProcesses processes;
    SocketByteCounter counter(kernel, processes);

    Server server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(counter.sample());  // learns the listener and its owner

    // One after another, as a build's downloads go: each is gone a few milliseconds after it started.
    for (int i = 0; i < kClients; ++i) {
        const pid_t client = startClient(server.port());
        int status = 0;
        ASSERT_EQ(::waitpid(client, &status, 0), client);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::uint64_t sent = kClients * kBytesPerClient;
    ASSERT_EQ(server.bytesRead(), sent);

    // The close messages come from a kernel work queue shortly after the last close.
    std::uint64_t counted = 0;
    for (int i = 0; i < 200 && counted < sent; ++i) {
        const auto sample = counter.sample();
        ASSERT_TRUE(sample);
        counted = bytesInOf(*sample, server.pid());
        if (counted < sent) ::usleep(10000);
    }
    EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(sent), 0.01 * static_cast<double>(sent));
}

}  // namespace
}  // namespace quorvel::sockdiag
