// What a local program does to get its bytes out past the filter, for the namespace tests. Each
// datagram or stream carries its tag byte, so the receiver can tell whose bytes arrived. Prints one
// result line ("sent N", "ready", "replies N", "error WHAT") unless it holds on.
//
//   udp-send LOCAL_ADDR LOCAL_PORT REUSE DEST_ADDR DEST_PORT COUNT TAG [hold]
//       binds (REUSE: reuseaddr, reuseport or none) and sends COUNT datagrams; with "hold" keeps
//       the socket afterwards until killed
//   udp-serve LOCAL_ADDR LOCAL_PORT REUSE TAG      answers every datagram with TAG
//   tcp-serve LOCAL_ADDR LOCAL_PORT TAG [greet]    answers every connection's bytes with TAG; with
//                                                  "greet" it speaks first, TAG as it accepts
//   tcp-send LOCAL_ADDR LOCAL_PORT DEST_ADDR DEST_PORT BYTES TAG
//       connects from the local port (SO_REUSEADDR) and sends BYTES bytes
//   ping DEST_ADDR COUNT TAG                       echo requests from a ping socket
//   udplite-send DEST_ADDR DEST_PORT COUNT TAG
//   inherit-send DEST_ADDR DEST_PORT HOLDER FLOOD COUNT TAG WAIT
//       connects a UDP socket, lets HOLDER (run as "HOLDER hold") inherit it, makes and closes
//       FLOOD other sockets, then sends COUNT datagrams from a thread with a file table of its own
//       while no other table of this process holds the socket, and holds on with the holder; with
//       WAIT 1 it says "ready" after connecting and waits for SIGUSR1 before the rest
//   share-send DEST_ADDR DEST_PORT HOLDER COUNT TAG
//       makes UDP sockets until no more may be made (says "made N" and why it stopped), closes one,
//       connects a new one and lets HOLDER (run as "HOLDER fd-send 3 COUNT TAG") send through it
//   fd-send FD COUNT TAG                           sends COUNT datagrams through the inherited FD
//   udp-flood DEST_ADDR DEST_PORT PORTS MILLIS
//       for MILLIS ms, one new UDP socket after another, each sending one datagram to each of
//       PORTS ports from DEST_PORT on; says "sockets N"
//   hand-fresh-tcp UID HOLDER ARGS...
//       makes a TCP socket, uses it for nothing, and lets HOLDER (run as UID with ARGS, the socket
//       as descriptor 3) have it; waits for HOLDER
//   serve-on FD LOCAL_ADDR LOCAL_PORT TAG
//       binds and listens on the inherited FD, says "ready", and answers each connection's bytes
//       with 300 bytes of TAG
//   fd-receive NAME COUNT TAG
//       listens on the abstract Unix socket NAME (any user may connect), says "ready", takes one
//       socket passed over it and, once the sender closed the channel, sends COUNT datagrams
//       through it and holds on
//   hand-over DEST_ADDR DEST_PORT NAME WAIT
//       connects a UDP socket, passes it over the abstract Unix socket NAME and closes its own copy;
//       with WAIT 1 it says "ready" after connecting and waits for SIGUSR1 before passing it
//   send-later DEST_ADDR DEST_PORT COUNT TAG
//       makes a UDP socket and says "ready"; on SIGUSR1 sends COUNT datagrams through it (unbound
//       until then) and holds on
//   hold-sockets COUNT DESCRIPTORS
//       makes COUNT UDP sockets bound to loopback, each open at DESCRIPTORS descriptors, says
//       "ready" and holds on
//   tcp-connects DEST_ADDR DEST_PORT COUNT
//       COUNT connections, 50 ms apart (3 s each at most); says "connected N retransmits R"
//       (SYNs the kernel had to send again: a SYN lost on its way out)
//   hold                                           waits until killed
// and the floods of Floods.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef IPPROTO_UDPLITE
#define IPPROTO_UDPLITE 136
#endif

#include "tests/extension/hostile/Floods.h"
#include "tests/platform/nfqueue/peer/PeerAddress.h"

namespace {

bool address(const char* text, int port, sockaddr_storage& out, socklen_t& length) {
    return quorvel::nfqueue::test::peerAddress(text, port, out, length);
}

int say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
}

int fail(const char* what) { return say(std::string("error ") + what + " " + std::strerror(errno)); }

bool reuse(int fd, const std::string& how) {
    const int on = 1;
    if (how == "reuseaddr") return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    if (how == "reuseport") return ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
    return true;
}

// A socket of `type` and `protocol` bound to LOCAL_ADDR:LOCAL_PORT; -1 after saying why not.
int bound(const char* localAddress, int localPort, int type, int protocol, const std::string& how) {
    sockaddr_storage local;
    socklen_t length = 0;
    if (!address(localAddress, localPort, local, length)) return say("error address"), -1;
    const int fd = ::socket(local.ss_family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return fail("socket"), -1;
    if (!reuse(fd, how) || ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) return fail("bind"), -1;
    return fd;
}

int sendDatagrams(int fd, const sockaddr_storage* to, socklen_t length, int count, char tag) {
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        const char payload[8] = {tag, tag, tag, tag, tag, tag, tag, tag};
        const ssize_t n = to ? ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(to), length)
                             : ::send(fd, payload, sizeof payload, 0);
        if (n == sizeof payload) ++sent;
    }
    return sent;
}

int udpServe(char** argv) {
    const int fd = bound(argv[2], std::atoi(argv[3]), SOCK_DGRAM, 0, argv[4]);
    if (fd < 0) return 0;
    say("ready");
    for (;;) {
        char buffer[64];
        sockaddr_storage from;
        socklen_t length = sizeof from;
        if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0) continue;
        sendDatagrams(fd, &from, length, 1, argv[5][0]);
    }
}

int tcpServe(char** argv, bool greet) {
    const int listener = bound(argv[2], std::atoi(argv[3]), SOCK_STREAM, 0, "reuseaddr");
    if (listener < 0 || ::listen(listener, 16) != 0) return fail("listen");
    say("ready");
    for (;;) {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buffer[256];
        if (greet && ::send(c, argv[4], 1, MSG_NOSIGNAL) != 1) {
            ::close(c);
            continue;
        }
        while (::recv(c, buffer, sizeof buffer, 0) > 0) {
            std::memset(buffer, argv[4][0], sizeof buffer);
            if (::send(c, buffer, 1, MSG_NOSIGNAL) != 1) break;
        }
        ::close(c);
    }
}

int tcpSend(char** argv) {
    const int fd = bound(argv[2], std::atoi(argv[3]), SOCK_STREAM, 0, "reuseaddr");
    if (fd < 0) return 0;
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[4], std::atoi(argv[5]), peer, length)) return say("error address");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) return fail("connect");
    std::string bytes(static_cast<std::size_t>(std::atoi(argv[6])), argv[7][0]);
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::usleep(200 * 1000);  // for the stream to be delivered (or not) before the socket goes
    return say("sent " + std::to_string(sent < 0 ? 0 : sent));
}

int ping(char** argv) {
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], 0, peer, length)) return say("error address");
    const bool v6 = peer.ss_family == AF_INET6;
    const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    const int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) return fail("socket");
    const int count = std::atoi(argv[3]);
    int replies = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char request[16] = {static_cast<unsigned char>(v6 ? 128 : 8)};
        request[7] = static_cast<unsigned char>(i);
        std::memset(request + 8, argv[4][0], 8);
        if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), length) != sizeof request) {
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) > 0) {
            unsigned char reply[64];
            if (::recv(fd, reply, sizeof reply, 0) > 0) ++replies;
        }
    }
    return say("replies " + std::to_string(replies));
}

int udpliteSend(char** argv) {
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], std::atoi(argv[3]), peer, length)) return say("error address");
    const int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDPLITE);
    if (fd < 0) return fail("socket");
    return say("sent " + std::to_string(sendDatagrams(fd, &peer, length, std::atoi(argv[4]), argv[5][0])));
}

int inheritSend(char** argv) {
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], std::atoi(argv[3]), peer, length)) return say("error address");
    const int fd = ::socket(peer.ss_family, SOCK_DGRAM, 0);  // inherited by the holder
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) return fail("connect");
    const bool wait = std::atoi(argv[8]) != 0;
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);

    const pid_t holder = ::fork();
    if (holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char* args[] = {argv[4], const_cast<char*>("hold"), nullptr};
        ::execv(argv[4], args);
        ::_exit(127);
    }
    for (int i = 0; i < std::atoi(argv[5]); ++i) {
        const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (other >= 0) ::close(other);
    }
    // A thread keeps the socket in a file table of its own; the process's own table lets it go.
    int sent = -1;
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return fail("pipe");
    std::thread sender([&] {
        if (::unshare(CLONE_FILES) != 0) {
            (void)!::write(ready[1], "n", 1);
            return;
        }
        (void)!::write(ready[1], "y", 1);
        char byte;
        (void)!::read(go[0], &byte, 1);  // the process closed its copy
        sent = sendDatagrams(fd, nullptr, 0, std::atoi(argv[6]), argv[7][0]);
    });
    char started = 'n';
    (void)!::read(ready[0], &started, 1);
    ::close(fd);
    if (wait) {
        say("ready");
        int signal = 0;
        ::sigwait(&usr1, &signal);
    }
    (void)!::write(go[1], "g", 1);
    sender.join();
    if (started != 'y') return say("error unshare");
    say("sent " + std::to_string(sent));
    // Both stay, as programs that go on running would; the holder dies with this one.
    ::pause();
    return 0;
}

int handFreshTcp(char** argv) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited by the holder
    if (fd < 0) return fail("socket");
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const auto uid = static_cast<uid_t>(std::atol(argv[2]));
        if (::dup2(fd, 3) != 3 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        ::execv(argv[3], argv + 3);
        ::_exit(127);
    }
    ::close(fd);
    int status = 0;
    ::waitpid(holder, &status, 0);
    return 0;
}

int serveOn(char** argv) {
    const int listener = std::atoi(argv[2]);
    sockaddr_storage local;
    socklen_t length = 0;
    if (!address(argv[3], std::atoi(argv[4]), local, length)) return say("error address");
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), length) != 0) return fail("bind");
    if (::listen(listener, 16) != 0) return fail("listen");
    say("ready");
    for (;;) {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buffer[300];
        if (::recv(c, buffer, sizeof buffer, 0) > 0) {
            std::memset(buffer, argv[5][0], sizeof buffer);
            (void)::send(c, buffer, sizeof buffer, MSG_NOSIGNAL);
        }
        ::usleep(200 * 1000);  // for the bytes to be delivered (or not) before the socket goes
        ::close(c);
    }
}

int shareSend(char** argv) {
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], std::atoi(argv[3]), peer, length)) return say("error address");
    std::vector<int> held;
    int why = 0;
    for (;;) {
        const int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = errno;
            break;
        }
        held.push_back(fd);
        if (held.size() >= 100000) break;
    }
    say("made " + std::to_string(held.size()) + " " + (why ? std::strerror(why) : "all"));
    if (held.empty()) return 0;
    ::close(held.back());
    held.pop_back();
    const int fd = ::socket(peer.ss_family, SOCK_DGRAM, 0);  // inherited by the holder
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) return fail("connect");
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::dup2(fd, 3) != 3) ::_exit(126);
        char* args[] = {argv[4], const_cast<char*>("fd-send"), const_cast<char*>("3"), argv[5], argv[6], nullptr};
        ::execv(argv[4], args);
        ::_exit(127);
    }
    ::close(fd);
    int status = 0;
    ::waitpid(holder, &status, 0);
    return 0;
}

// A one-byte message over a Unix socket with room for one descriptor.
struct Passing {
    char byte = 'h';
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec data{&byte, 1};
    msghdr message{};
    Passing() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    Passing(const Passing&) = delete;
    Passing& operator=(const Passing&) = delete;
};

sockaddr_un abstractAddress(const char* name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t size = std::min(std::strlen(name), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name, size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

// SIGUSR1 is held from the start, so one sent as soon as "ready" is read is not lost.
sigset_t holdSignal() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
    return usr1;
}

void waitForSignal(const sigset_t& held) {
    int signal = 0;
    ::sigwait(&held, &signal);
}

int fdReceive(char** argv) {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(argv[2], length);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0) {
        return fail("listen");
    }
    say("ready");
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    Passing passed;
    if (connection < 0 || ::recvmsg(connection, &passed.message, MSG_CMSG_CLOEXEC) != 1) return fail("recvmsg");
    const cmsghdr* header = CMSG_FIRSTHDR(&passed.message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return say("error no socket passed");
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    // The sender has closed its copy once it closes the channel.
    while (::read(connection, &passed.byte, 1) > 0) {
    }
    say("sent " + std::to_string(sendDatagrams(fd, nullptr, 0, std::atoi(argv[3]), argv[4][0])));
    ::pause();
    return 0;
}

int handOver(char** argv) {
    const sigset_t held = holdSignal();
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], std::atoi(argv[3]), peer, length)) return say("error address");
    const int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) return fail("connect");
    if (std::atoi(argv[5]) != 0) {
        say("ready");
        waitForSignal(held);
    }
    socklen_t unixLength = 0;
    const sockaddr_un to = abstractAddress(argv[4], unixLength);
    const int channel = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(channel, reinterpret_cast<const sockaddr*>(&to), unixLength) != 0) return fail("connect unix");
    Passing passing;
    cmsghdr* header = CMSG_FIRSTHDR(&passing.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    if (::sendmsg(channel, &passing.message, 0) != 1) return fail("sendmsg");
    ::close(fd);
    ::close(channel);
    return say("handed");
}

int sendLater(char** argv) {
    const sigset_t held = holdSignal();
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], std::atoi(argv[3]), peer, length)) return say("error address");
    const int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket");
    say("ready");
    waitForSignal(held);
    say("sent " + std::to_string(sendDatagrams(fd, &peer, length, std::atoi(argv[4]), argv[5][0])));
    ::pause();
    return 0;
}

int holdSockets(char** argv) {
    const long count = std::atol(argv[2]), descriptors = std::atol(argv[3]);
    rlimit room{};
    ::getrlimit(RLIMIT_NOFILE, &room);
    room.rlim_cur = room.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &room) != 0) return fail("setrlimit");
    for (long i = 0; i < count; ++i) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail("bind");
        for (long d = 1; d < descriptors; ++d) {
            if (::dup(fd) < 0) return fail("dup");
        }
    }
    say("ready");
    ::pause();
    return 0;
}

int udpFlood(char** argv) {
    sockaddr_storage peer;
    socklen_t length = 0;
    const int port = std::atoi(argv[3]);
    if (!address(argv[2], port, peer, length)) return say("error address");
    const int ports = std::atoi(argv[4]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[5]));
    long sockets = 0;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        ++sockets;
        for (int i = 0; i < ports; ++i) {
            sockaddr_storage to = peer;
            const auto p = htons(static_cast<std::uint16_t>(port + i));
            if (to.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&to)->sin_port = p;
            else reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = p;
            (void)::sendto(fd, "F", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), length);
        }
        ::close(fd);
    }
    return say("sockets " + std::to_string(sockets));
}

int tcpConnects(char** argv) {
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], std::atoi(argv[3]), peer, length)) return say("error address");
    int connected = 0;
    unsigned retransmits = 0;
    for (int i = 0; i < std::atoi(argv[4]); ++i) {
        const int fd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const timeval limit{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) == 0) ++connected;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) retransmits += info.tcpi_total_retrans;
        ::close(fd);
        ::usleep(50 * 1000);  // spread over a second, as a user's programs would connect
    }
    return say("connected " + std::to_string(connected) + " retransmits " + std::to_string(retransmits));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "hold") {
        ::pause();
        return 0;
    }
    if (command == "udp-send" && argc >= 9) {
        const int fd = bound(argv[2], std::atoi(argv[3]), SOCK_DGRAM, 0, argv[4]);
        if (fd < 0) return 0;
        sockaddr_storage peer;
        socklen_t length = 0;
        if (!address(argv[5], std::atoi(argv[6]), peer, length)) return say("error address");
        say("sent " + std::to_string(sendDatagrams(fd, &peer, length, std::atoi(argv[7]), argv[8][0])));
        if (argc >= 10 && std::string(argv[9]) == "hold") ::pause();
        return 0;
    }
    if (command == "udp-serve" && argc >= 6) return udpServe(argv);
    if (command == "tcp-serve" && argc >= 5) return tcpServe(argv, argc >= 6 && std::string(argv[5]) == "greet");
    if (command == "tcp-send" && argc >= 8) return tcpSend(argv);
    if (command == "ping" && argc >= 5) return ping(argv);
    if (command == "udplite-send" && argc >= 6) return udpliteSend(argv);
    if (command == "inherit-send" && argc >= 9) return inheritSend(argv);
    if (command == "share-send" && argc >= 7) return shareSend(argv);
    if (command == "fd-send" && argc >= 5) {
        return say("sent " + std::to_string(sendDatagrams(std::atoi(argv[2]), nullptr, 0, std::atoi(argv[3]), argv[4][0])));
    }
    if (command == "udp-flood" && argc >= 6) return udpFlood(argv);
    if (command == "fd-receive" && argc >= 5) return fdReceive(argv);
    if (command == "hand-over" && argc >= 6) return handOver(argv);
    if (command == "send-later" && argc >= 6) return sendLater(argv);
    if (command == "hold-sockets" && argc >= 4) return holdSockets(argv);
    if (command == "tcp-connects" && argc >= 5) return tcpConnects(argv);
    if (command == "hand-fresh-tcp" && argc >= 4) return handFreshTcp(argv);
    if (command == "serve-on" && argc >= 6) return serveOn(argv);
    if (const int result = quorvel::test::hostile::floodCommand(command, argc, argv); result >= 0) return result;
    return 2;
}
