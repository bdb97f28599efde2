// A small network client for the driver's namespace tests. Copies of it at different paths are
// different executables to the filter. Prints one line per event on stdout:
//   peer tcp-connect ADDRESS PORT          "connected MS" or "error ERRNO MS"
//   peer tcp-hold ADDRESS PORT             "connected", "flowing", then "error ERRNO" when cut
//   peer udp-echo ADDRESS PORT TIMEOUT_MS [LOCAL_PORT]
//                                          "reply", "timeout" or "error ERRNO"
//   peer udp-send-exit ADDRESS PORT        sends one datagram and exits at once, silently
//   peer udp-send-exec ADDRESS PORT TIMEOUT_MS EXE
//                                          sends a datagram, then becomes EXE waiting for the reply
//                                          on the inherited socket: "reply" or "timeout"
//   peer udp-fork-exec ADDRESS PORT TIMEOUT_MS EXE
//   peer tcp-fork-exec ADDRESS PORT EXE    a child becomes EXE holding the socket; then this one
//                                          sends (or connects and sends) itself: "reply",
//                                          "timeout" or "error ERRNO"
//   peer udp-wait FD TIMEOUT_MS, peer hold (what EXE is run as)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/platform/nfqueue/peer/PeerAddress.h"

namespace {

const char* errnoName(int e) {
    switch (e) {
        case ECONNABORTED: return "ECONNABORTED";
        case ECONNREFUSED: return "ECONNREFUSED";
        case ECONNRESET: return "ECONNRESET";
        case EPERM: return "EPERM";
        case ETIMEDOUT: return "ETIMEDOUT";
        case EPIPE: return "EPIPE";
        case EDESTADDRREQ: return "EDESTADDRREQ";
        default: return "OTHER";
    }
}

bool address(const char* text, int port, sockaddr_storage& out, socklen_t& length) {
    return quorvel::nfqueue::test::peerAddress(text, port, out, length);
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// "reply" when an answer comes on `fd` in time.
std::string awaitReply(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return "timeout";
    char buffer[16];
    return ::recv(fd, buffer, sizeof buffer, 0) > 0 ? "reply" : std::string("error ") + errnoName(errno);
}

// Ends the child first: the test may kill this process as soon as it has said its result.
int sayAfterEnding(pid_t child, const std::string& result) {
    if (child > 0) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
    say(result);
    return 0;
}

// A child that becomes `exe` holding every inherited socket; returns once it has.
pid_t becomeInChild(const char* exe) {
    int exec[2];
    if (::pipe2(exec, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>(exe), const_cast<char*>("hold"), nullptr};
        ::execv(exe, argv);
        ::_exit(127);
    }
    ::close(exec[1]);
    char byte;
    (void)!::read(exec[0], &byte, 1);  // end of file once the child's exec closed it
    ::close(exec[0]);
    return child;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "hold") {
        ::pause();
        return 0;
    }
    if (argc >= 4 && std::string(argv[1]) == "udp-wait") return sayAfterEnding(-1, awaitReply(std::atoi(argv[2]), std::atoi(argv[3])));
    if (argc < 4) return 2;
    const std::string command = argv[1];
    sockaddr_storage peer;
    socklen_t length = 0;
    if (!address(argv[2], std::atoi(argv[3]), peer, length)) return 2;
    const bool tcp = command.rfind("tcp", 0) == 0;
    const int fd = ::socket(peer.ss_family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) return 3;

    if (command == "udp-echo" && argc >= 6) {
        sockaddr_storage local;
        socklen_t localLength = 0;
        const char* any = peer.ss_family == AF_INET ? "0.0.0.0" : "::";
        if (!address(any, std::atoi(argv[5]), local, localLength)) return 2;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
            say(std::string("error ") + errnoName(errno));
            return 0;
        }
    }

    if (command == "udp-send-exit" || command == "udp-send-exec" || command == "udp-fork-exec") {
        pid_t child = -1;
        if (command == "udp-fork-exec" && argc >= 6) child = becomeInChild(argv[5]);
        if (::sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&peer), length) != 4) {
            return sayAfterEnding(child, std::string("error ") + errnoName(errno));
        }
        if (command == "udp-send-exit") return 0;
        if (command == "udp-send-exec" && argc >= 6) {
            const std::string fdText = std::to_string(fd);
            char* next[] = {argv[5], const_cast<char*>("udp-wait"), const_cast<char*>(fdText.c_str()), argv[4], nullptr};
            ::execv(argv[5], next);
            return 3;
        }
        return sayAfterEnding(child, awaitReply(fd, std::atoi(argv[4])));
    }
    if (command == "tcp-fork-exec" && argc >= 5) {
        const pid_t child = becomeInChild(argv[4]);
        char byte = 'x';
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0 || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            return sayAfterEnding(child, std::string("error ") + errnoName(errno));
        }
        return sayAfterEnding(child, awaitReply(fd, 3000));
    }

    const auto start = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        say(std::string("error ") + errnoName(errno) + " " + elapsedMs());
        return 0;
    }
    if (command == "tcp-connect") {
        say("connected " + elapsedMs());
        return 0;
    }
    if (command == "tcp-hold") {
        say("connected");
        for (int round = 0;; ++round) {
            char byte = 'x';
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &byte, 1, 0) != 1) {
                say(std::string("error ") + errnoName(errno));
                return 0;
            }
            if (round == 0) say("flowing");
            ::usleep(10000);
        }
    }
    if (command == "udp-echo" && argc >= 5) {
        if (::send(fd, "ping", 4, 0) != 4) {
            say(std::string("error ") + errnoName(errno));
            return 0;
        }
        return sayAfterEnding(-1, awaitReply(fd, std::atoi(argv[4])));
    }
    return 2;
}
