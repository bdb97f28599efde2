/*
 * Turns numeric address text and a port into a socket address that connect, bind or sendto can
 * take, trying IPv4 first and then IPv6.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace quorvel::nfqueue::test {

/// The socket address of numeric `text` (either family) and `port`; false for anything else.
inline bool peerAddress(const char* text, int port, sockaddr_storage& out, socklen_t& length) {
    // Clearing first leaves the fields not set below, such as the IPv6 scope and flow label, at
    // zero.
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

}  // namespace quorvel::nfqueue::test
