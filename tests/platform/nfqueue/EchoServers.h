/*
 * Runs small loopback echo servers for tests and finds free port numbers. One thread polls the
 * listeners, the datagram sockets and the accepted connections together, and sends back what it
 * reads. The constructor opens the sockets before it starts that thread, so the port getters need
 * no lock; only the datagram counter changes while both sides use it. Destruction signals the
 * thread through an eventfd, waits for it, and closes the shared descriptors last.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvel::nfqueue::test {

/// Echo servers on loopback for the namespace tests: TCP and UDP on 127.0.0.1 and ::1, all on
/// ephemeral ports, served by one thread until destruction.
class EchoServers {
public:
    EchoServers() {
        tcp4_ = listenOn(AF_INET, SOCK_STREAM, tcp4Port_);
        tcp6_ = listenOn(AF_INET6, SOCK_STREAM, tcp6Port_);
        udp4_ = listenOn(AF_INET, SOCK_DGRAM, udp4Port_);
        udp6_ = listenOn(AF_INET6, SOCK_DGRAM, udp6Port_);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServers() {
        // An eventfd write must be eight bytes. Nobody reads the counter back, so it stays
        // readable and the next poll in serve() sees it. Closing comes after the join, since until
        // then the thread may still be polling these descriptors.
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        for (const int fd : {tcp4_, tcp6_, udp4_, udp6_, stop_}) ::close(fd);
    }

    int tcp4Port() const { return tcp4Port_; }
    int tcp6Port() const { return tcp6Port_; }
    int udp4Port() const { return udp4Port_; }
    int udp6Port() const { return udp6Port_; }
    /// Datagrams that reached either UDP server so far.
    int udpDatagrams() const { return udpDatagrams_; }

private:
    // The zeroed address carries port 0, so bind lets the kernel choose a port, and getsockname
    // reads that choice back into `port`, in host byte order.
    static int listenOn(int family, int type, int& port) {
        const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        }
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        if (type == SOCK_STREAM) ::listen(fd, 64);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return fd;
    }

    void serve() {
        std::vector<int> clients;
        for (;;) {
            // The slots are fixed: 0 is the stop signal, 1 and 2 the TCP listeners, 3 and 4 the
            // UDP sockets, and clients follow from 5. The loops below rely on these positions, so
            // a new socket here shifts them.
            std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {tcp4_, POLLIN, 0}, {tcp6_, POLLIN, 0},
                                       {udp4_, POLLIN, 0}, {udp6_, POLLIN, 0}};
            for (const int c : clients) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) break;
            for (const std::size_t i : {3u, 4u}) {
                if (!(fds[i].revents & POLLIN)) continue;
                char buffer[2048];
                sockaddr_storage from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                // Counted before the echo leaves, so a test that has received its reply already
                // finds the datagram in the count. An empty datagram is neither counted nor
                // answered.
                if (n > 0) ++udpDatagrams_;
                if (n > 0) ::sendto(fds[i].fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
            std::vector<int> open;
            for (std::size_t i = 5; i < fds.size(); ++i) {
                bool keep = true;
                // Any event counts, not just POLLIN: a hangup or error must reach recv and close
                // the connection, or poll would keep returning at once for it.
                if (fds[i].revents) {
                    char buffer[4096];
                    const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    // A connection stays only if data came and all of it went back; end of stream,
                    // an error or a partial send closes it. MSG_NOSIGNAL keeps a vanished peer
                    // from killing the test with SIGPIPE.
                    keep = n > 0 && ::send(fds[i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
                }
                if (keep) {
                    open.push_back(fds[i].fd);
                } else {
                    ::close(fds[i].fd);
                }
            }
            // Accepting comes after the client loop because a new connection has no slot in `fds`
            // yet; it is polled from the next round on.
            for (int i = 1; i <= 2; ++i) {
                if (fds[static_cast<std::size_t>(i)].revents & POLLIN) {
                    const int c = ::accept4(fds[static_cast<std::size_t>(i)].fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) open.push_back(c);
                }
            }
            clients = open;
        }
        for (const int c : clients) ::close(c);
    }

    int tcp4_ = -1, tcp6_ = -1, udp4_ = -1, udp6_ = -1, stop_ = -1;
    int tcp4Port_ = 0, tcp6Port_ = 0, udp4Port_ = 0, udp6Port_ = 0;
    std::atomic<int> udpDatagrams_{0};
    std::thread thread_;
};

/// A port of the socket type that nobody holds.
inline std::uint16_t freePort(int family, int type) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    // All zeroes otherwise, which means the wildcard address and a port of the kernel's choosing
    // in either family.
    sockaddr_in6 address{};  // the port sits at the same place in both families
    address.sin6_family = static_cast<sa_family_t>(family);
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin6_port);
}

inline std::uint16_t freeUdpPort(int family) { return freePort(family, SOCK_DGRAM); }
inline std::uint16_t freeTcpPort(int family) { return freePort(family, SOCK_STREAM); }

}  // namespace quorvel::nfqueue::test
