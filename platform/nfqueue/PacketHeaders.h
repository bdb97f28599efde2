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
