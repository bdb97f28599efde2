#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorvel::nfqueue {

/// An IPv4 or IPv6 address in network byte order. IPv4 uses the first four bytes.
struct IpAddress {
    int family = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const IpAddress&) const = default;
    /// inet_ntop text ("127.0.0.1", "::1").
    std::string text() const;
    /// Parses numeric text of either family; none for anything else.
    static std::optional<IpAddress> fromText(const std::string& text);
    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    bool isUnspecified() const;
};

struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

/// A socket's own view of a flow: its local end and its peer.
struct SocketTuple {
    int protocol = 0;
    Endpoint local;
    Endpoint remote;
    bool operator==(const SocketTuple&) const = default;
};

/// What the driver needs from one queued packet's network and transport headers.
struct PacketHeaders {
    int protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP
    Endpoint source;
    Endpoint destination;
    std::uint32_t tcpSequence = 0;
    bool syn = false;
    bool fin = false;
    bool rst = false;
    /// Where the transport payload starts in the packet, and how long it is in the whole packet
    /// (the copy the kernel handed over may hold less).
    std::size_t payloadOffset = 0;
    std::size_t payloadLength = 0;
};

/// Parses an IPv4 or IPv6 packet carrying TCP or UDP. `packet` is the copy from the queue;
/// `fullLength` the length of the packet in the kernel. IPv6 extension headers are skipped;
/// fragments after the first, other protocols and truncated or inconsistent headers give none.
std::optional<PacketHeaders> parsePacket(std::span<const std::uint8_t> packet, std::size_t fullLength);

}  // namespace quorvel::nfqueue
