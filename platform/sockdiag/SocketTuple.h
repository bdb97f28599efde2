#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::sockdiag {

/// An IPv4 or IPv6 address in network byte order. IPv4 uses the first four bytes.
struct IpAddress {
    int family = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};

    auto operator<=>(const IpAddress&) const = default;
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

/// The IPv4-mapped IPv6 form of an IPv4 address (an IPv6 address is returned as it is).
IpAddress mappedToIpv6(const IpAddress& address);
/// The IPv4 address an IPv4-mapped IPv6 address stands for (any other address as it is): a
/// dual-stack socket names its IPv4 peers that way.
IpAddress unmappedFromIpv6(const IpAddress& address);

}  // namespace quorvel::sockdiag
