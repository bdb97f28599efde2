/*
 * Builds raw IPv4 and IPv6 packets from a short description, so tests can state addresses, ports
 * and flags instead of bytes. The tcp and udp helpers fill a PacketSpec from endpoints made by v4
 * and v6, and buildPacket lays out the IP header, the transport header and the payload in that
 * order. Fields it does not write stay zero, the checksums among them.
 */
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/nfqueue/PacketHeaders.h"

namespace quorvel::nfqueue::test {

/// Hand-made IPv4 and IPv6 packets for the parsing and tracking tests.
struct PacketSpec {
    int protocol = IPPROTO_TCP;
    Endpoint source;
    Endpoint destination;
    std::uint32_t sequence = 0;
    bool syn = false;
    bool fin = false;
    bool rst = false;
    std::vector<std::uint8_t> payload;
    /// IPv6 only: a hop-by-hop options header before the transport header.
    bool hopByHop = false;
    // Must be a multiple of 4 and at most 40, because the TCP header states its length as a 4-bit
    // count of 32-bit words. The option bytes themselves stay zero.
    std::size_t tcpOptionBytes = 0;
};

// Writes the high byte first, as network order demands: 0x1234 becomes 0x12, 0x34. The caller must
// have sized the vector to hold at + 1.
inline void put16(std::vector<std::uint8_t>& p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 8);
    p[at + 1] = static_cast<std::uint8_t>(v);
}

inline void put32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
    put16(p, at, static_cast<std::uint16_t>(v >> 16));
    put16(p, at + 2, static_cast<std::uint16_t>(v));
}

inline std::vector<std::uint8_t> buildPacket(const PacketSpec& s) {
    // The source alone decides the family, so the destination must be of the same one.
    const bool v6 = s.source.address.family == AF_INET6;
    const std::size_t ipLength = v6 ? 40 + (s.hopByHop ? 8 : 0) : 20;
    // Whatever is not TCP gets an 8-byte UDP header.
    const std::size_t transportLength = s.protocol == IPPROTO_TCP ? 20 + s.tcpOptionBytes : 8;
    std::vector<std::uint8_t> p(ipLength + transportLength + s.payload.size());
    if (v6) {
        p[0] = 0x60;
        // IPv6 counts what follows its fixed 40 bytes, extension header included, while the IPv4
        // field further down counts the whole packet. With 5 bytes of UDP data behind hop-by-hop
        // options, the packet has 61 bytes and this field holds 21.
        put16(p, 4, static_cast<std::uint16_t>(p.size() - 40));
        // With options present, this byte announces them and the options header in turn names the
        // transport protocol.
        p[6] = static_cast<std::uint8_t>(s.hopByHop ? static_cast<int>(IPPROTO_HOPOPTS) : s.protocol);
        p[7] = 64;
        std::copy_n(s.source.address.bytes.begin(), 16, p.begin() + 8);
        std::copy_n(s.destination.address.bytes.begin(), 16, p.begin() + 24);
        if (s.hopByHop) p[40] = static_cast<std::uint8_t>(s.protocol);  // length 0: 8 bytes
    } else {
        // Version 4 and a header of 5 words, which is 20 bytes.
        p[0] = 0x45;
        put16(p, 2, static_cast<std::uint16_t>(p.size()));
        p[8] = 64;
        p[9] = static_cast<std::uint8_t>(s.protocol);
        std::copy_n(s.source.address.bytes.begin(), 4, p.begin() + 12);
        std::copy_n(s.destination.address.bytes.begin(), 4, p.begin() + 16);
    }
    const std::size_t t = ipLength;
    put16(p, t, s.source.port);
    put16(p, t + 2, s.destination.port);
    if (s.protocol == IPPROTO_TCP) {
        put32(p, t + 4, s.sequence);
        // The upper four bits hold the header length in words: 12 option bytes make 32 bytes, 8
        // words, hence 0x80.
        p[t + 12] = static_cast<std::uint8_t>((transportLength / 4) << 4);
        // ACK (0x10) is set on every segment, even one that asks only for SYN.
        p[t + 13] = static_cast<std::uint8_t>((s.fin ? 1 : 0) | (s.syn ? 2 : 0) | (s.rst ? 4 : 0) | 0x10);
    } else {
        // The UDP length includes its own 8-byte header, so 5 data bytes give 13.
        put16(p, t + 4, static_cast<std::uint16_t>(8 + s.payload.size()));
    }
    std::copy(s.payload.begin(), s.payload.end(), p.begin() + static_cast<std::ptrdiff_t>(t + transportLength));
    return p;
}

/// A TCP segment; `flags` holds 'S', 'F' and 'R' for SYN, FIN and RST.
inline PacketSpec tcp(const Endpoint& source, const Endpoint& destination, std::uint32_t sequence,
                      std::vector<std::uint8_t> payload = {}, std::string_view flags = "") {
    PacketSpec s;
    s.protocol = IPPROTO_TCP;
    s.source = source;
    s.destination = destination;
    s.sequence = sequence;
    s.syn = flags.find('S') != std::string_view::npos;
    s.fin = flags.find('F') != std::string_view::npos;
    s.rst = flags.find('R') != std::string_view::npos;
    s.payload = std::move(payload);
    return s;
}

inline PacketSpec udp(const Endpoint& source, const Endpoint& destination, std::vector<std::uint8_t> payload) {
    PacketSpec s;
    s.protocol = IPPROTO_UDP;
    s.source = source;
    s.destination = destination;
    s.payload = std::move(payload);
    return s;
}

inline Endpoint v4(std::uint8_t last, std::uint16_t port) { return {IpAddress::v4(127, 0, 0, last), port}; }

// The text must be a valid numeric address, because the parse result is dereferenced unchecked.
inline Endpoint v6(const char* text, std::uint16_t port) { return {*IpAddress::fromText(text), port}; }

}  // namespace quorvel::nfqueue::test
