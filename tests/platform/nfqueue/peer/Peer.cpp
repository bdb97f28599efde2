// A small network client for the driver's namespace tests. Copies of it at different paths are
// different executables to the filter. Prints one line per event on stdout:
//   peer tcp-connect ADDRESS PORT          "connected MS" or "error ERRNO MS"
//   peer tcp-hold ADDRESS PORT             "connected", "flowing", then "error ERRNO" when cut
//   peer udp-echo ADDRESS PORT TIMEOUT_MS [LOCAL_PORT]
//                                          "reply", "timeout" or "error ERRNO"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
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
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, std::atoi(argv[4])) == 0) {
            say("timeout");
            return 0;
        }
        char buffer[16];
        say(::recv(fd, buffer, sizeof buffer, 0) > 0 ? "reply" : std::string("error ") + errnoName(errno));
        return 0;
    }
    return 2;
}
