#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/nfqueue/NetfilterRules.h"
#include "tests/platform/nfqueue/peer/PeerAddress.h"

namespace quorvel::test {

/// A second host on a link from the test's network namespace, in a namespace of its own that a
/// child holds: 10.9.0.1 and fd00:9::1 here, 10.9.0.2 and fd00:9::2 there. Its sockets are made
/// with `inside`; what it sends comes in on the link, as from any other host.
class OutsideHost {
public:
    static constexpr const char* kHere4 = "10.9.0.1";
    static constexpr const char* kThere4 = "10.9.0.2";
    static constexpr const char* kHere6 = "fd00:9::1";
    static constexpr const char* kThere6 = "fd00:9::2";

    OutsideHost() = default;
    OutsideHost(const OutsideHost&) = delete;
    OutsideHost& operator=(const OutsideHost&) = delete;
    ~OutsideHost() {
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
        }
        for (const int fd : {here_, there_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    /// Made from the test's namespace (the calling thread's); none once the link is up, else why not.
    std::optional<std::string> create() {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return "pipe failed";
        holder_ = ::fork();
        if (holder_ == 0) {
            ::close(hold[1]);
            char result = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &result, 1);
            (void)!::read(hold[0], &result, 1);  // until killed
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char result = 'n';
        (void)!::read(ready[0], &result, 1);
        ::close(ready[0]);
        if (result != 'y') return "cannot make the outside host's namespace";
        here_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        there_ = ::open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (here_ < 0 || there_ < 0) return "cannot open the namespaces";
        const std::string pid = std::to_string(holder_);
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"link", "add", "qvhere", "type", "veth", "peer", "name", "qvthere", "netns", pid},
                 {"addr", "add", "10.9.0.1/24", "dev", "qvhere"},
                 {"-6", "addr", "add", "fd00:9::1/64", "dev", "qvhere", "nodad"},
                 {"link", "set", "qvhere", "up"}}) {
            if (auto problem = ip(command)) return problem;
        }
        if (auto problem = feature("qvhere", ETHTOOL_STSO, 0)) return problem;  // see feature()
        std::optional<std::string> problem;
        inside([&] {
            for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                     {"link", "set", "lo", "up"},
                     {"addr", "add", "10.9.0.2/24", "dev", "qvthere"},
                     {"-6", "addr", "add", "fd00:9::2/64", "dev", "qvthere", "nodad"},
                     {"link", "set", "qvthere", "up"}}) {
                if (!problem) problem = ip(command);
            }
            if (!problem) problem = feature("qvthere", ETHTOOL_SGRO, 1);
        });
        return problem;
    }

    /// Runs `work` on the calling thread inside the outside host's namespace.
    template <typename Work>
    void inside(Work&& work) {
        ::setns(there_, CLONE_NEWNET);
        work();
        ::setns(here_, CLONE_NEWNET);
    }

private:
    // A veth link hands a packet over on the processor that sent it, so two packets of one
    // connection sent from two processors (the sender's, and one that handled an acknowledgement)
    // can swap on the way. With GRO at the receiving end and segmentation offload off at the
    // sending end, every packet passes through the receiving end's one ring, in the order sent:
    // what arrives out of order was reordered before the link.
    static std::optional<std::string> feature(const char* device, std::uint32_t command, std::uint32_t on) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ethtool_value value{command, on};
        ifreq request{};
        std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
        request.ifr_data = reinterpret_cast<char*>(&value);
        const bool ok = fd >= 0 && ::ioctl(fd, SIOCETHTOOL, &request) == 0;
        if (fd >= 0) ::close(fd);
        if (ok) return std::nullopt;
        return std::string("cannot set a feature of ") + device;
    }

    static std::optional<std::string> ip(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/sbin/ip");
        const nfqueue::ToolResult r = nfqueue::runTool(args, {});
        if (r.status == 0) return std::nullopt;
        return "ip " + args[1] + " failed: " + r.errors;
    }

    pid_t holder_ = -1;
    int here_ = -1;
    int there_ = -1;
};

/// Sockets that count what arrives on them by its tag (the first payload byte): datagrams, stream
/// bytes, and ICMP echo requests. Served by one thread once started.
class TagSink {
public:
    TagSink() = default;
    TagSink(const TagSink&) = delete;
    TagSink& operator=(const TagSink&) = delete;
    ~TagSink() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (const auto& socket : sockets_) ::close(socket.fd);
        if (stop_ >= 0) ::close(stop_);
    }

    /// A datagram socket (UDP, or the given protocol) bound to `address`:`port` (0: any port, read
    /// back through `port`); also usable to send from.
    int datagrams(const char* address, int& port, int protocol = 0) {
        const int fd = boundSocket(address, port, SOCK_DGRAM, protocol);
        sockets_.push_back({fd, Kind::datagram});
        return fd;
    }
    int stream(const char* address, int& port) {
        const int fd = boundSocket(address, port, SOCK_STREAM, 0);
        ::listen(fd, 16);
        sockets_.push_back({fd, Kind::listener});
        return fd;
    }
    /// Every ICMP (or ICMPv6) echo request that reaches the host.
    void echoRequests(bool ipv6) {
        const int protocol = ipv6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
        const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
        sockets_.push_back({fd, ipv6 ? Kind::echo6 : Kind::echo4});
    }
    void start() {
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }

    int count(char tag) const {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(tag);
        return it == counts_.end() ? 0 : it->second;
    }
    /// The count of `tag` once it reaches `expected`, or when 5 s have passed.
    int countOnce(char tag, int expected) const {
        for (int waited = 0; waited < 500 && count(tag) < expected; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count(tag);
    }

private:
    enum class Kind { datagram, listener, connection, ended, echo4, echo6 };

    static int boundSocket(const char* address, int& port, int type, int protocol) {
        sockaddr_storage local;
        socklen_t length = 0;
        nfqueue::test::peerAddress(address, port, local, length);
        const int fd = ::socket(local.ss_family, type | SOCK_CLOEXEC, protocol);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), length);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&local)->sin_port
                                                : reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        return fd;
    }

    void add(char tag, int n) {
        std::lock_guard lock(mutex_);
        counts_[tag] += n;
    }

    void serve() {
        for (;;) {
            std::vector<pollfd> fds{{stop_, POLLIN, 0}};
            for (const auto& socket : sockets_) fds.push_back({socket.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
            if (fds[0].revents) return;
            const std::size_t count = sockets_.size();
            for (std::size_t i = 0; i < count; ++i) {
                if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int fd = sockets_[i].fd;
                const Kind kind = sockets_[i].kind;
                unsigned char buffer[2048];
                if (kind == Kind::listener) {
                    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (c >= 0) sockets_.push_back({c, Kind::connection});
                    continue;
                }
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    if (kind == Kind::connection && n == 0) sockets_[i].kind = Kind::ended;
                    continue;
                }
                switch (kind) {
                    case Kind::datagram: add(static_cast<char>(buffer[0]), 1); break;
                    case Kind::connection:
                        for (ssize_t b = 0; b < n; ++b) add(static_cast<char>(buffer[b]), 1);
                        break;
                    case Kind::echo4: {
                        // The IP header comes first; then type, code, checksum, id, sequence.
                        const std::size_t header = (buffer[0] & 0x0f) * 4u;
                        if (static_cast<std::size_t>(n) > header + 8 && buffer[header] == 8) {
                            add(static_cast<char>(buffer[header + 8]), 1);
                        }
                        break;
                    }
                    case Kind::echo6:
                        if (n > 8 && buffer[0] == 128) add(static_cast<char>(buffer[8]), 1);
                        break;
                    case Kind::listener:
                    case Kind::ended: break;
                }
            }
            // A connection that ended is read no more.
            for (auto& socket : sockets_) {
                if (socket.kind == Kind::ended) ::close(socket.fd);
            }
            std::erase_if(sockets_, [](const Socket& socket) { return socket.kind == Kind::ended; });
        }
    }

    struct Socket {
        int fd;
        Kind kind;
    };
    std::vector<Socket> sockets_;
    int stop_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<char, int> counts_;
};

}  // namespace quorvel::test
