#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/sockdiag/SocketTuple.h"

namespace quorvel::nfqueue {

// The address types belong to the kernel socket layer; the filter names them as its own.
using sockdiag::Endpoint;
using sockdiag::IpAddress;
using sockdiag::mappedToIpv6;
using sockdiag::SocketTuple;

/// What the driver needs from one queued packet's network and transport headers.
struct PacketHeaders {
    int protocol = 0;  // IPPROTO_*
    /// Ports for the protocols that have them; an ICMP echo's identifier as the port of its ping
    /// socket's end (the source of a request, the destination of a reply); else zero.
    Endpoint source;
    Endpoint destination;
    /// A fragment after the first: it has no transport header, so no ports.
    bool laterFragment = false;
    std::uint32_t tcpSequence = 0;
    bool syn = false;
    bool fin = false;
    bool rst = false;
    /// Where the transport payload starts in the packet, and how long it is in the whole packet
    /// (the copy the kernel handed over may hold less).
    std::size_t payloadOffset = 0;
    std::size_t payloadLength = 0;
};

/// Parses an IPv4 or IPv6 packet. `packet` is the copy from the queue; `fullLength` the length of
/// the packet in the kernel. IPv6 extension headers are skipped. Truncated or inconsistent headers
/// give none.
std::optional<PacketHeaders> parsePacket(std::span<const std::uint8_t> packet, std::size_t fullLength);

}  // namespace quorvel::nfqueue
