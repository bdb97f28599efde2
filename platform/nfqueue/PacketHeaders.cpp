/*
 * Turns the raw bytes of a queued packet into PacketHeaders. The version nibble picks a family
 * parser, which fills the addresses, finds where the transport header starts and the packet ends,
 * and hands both to one shared transport step for ports, TCP flags and payload extent. Two lengths
 * run side by side: the size of the copy bounds what may be read, while the length in the kernel
 * serves only for arithmetic.
 */
#include "platform/nfqueue/PacketHeaders.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace quorvel::nfqueue {

namespace {

// Network byte order, put together byte by byte, so neither alignment nor the host's order
// matters: 0x01 0xBB gives 443.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Fills the transport fields from the header at `offset`; `end` is the packet's full length. A
// protocol without ports has none; an echo request or reply carries its identifier, which is the
// port of the ping socket that sends or receives it, as the port of that end.
bool parseTransport(std::span<const std::uint8_t> packet, std::size_t offset, std::size_t end, PacketHeaders& out) {
    const std::uint8_t* p = packet.data() + offset;
    std::size_t headerLength = 0;
    bool ports = true;
    switch (out.protocol) {
        case IPPROTO_TCP: {
            if (packet.size() < offset + 20) return false;
            // The high nibble counts 32-bit words: 0x80 means 8 words, a header of 32 bytes of
            // which 12 are options.
            headerLength = static_cast<std::size_t>(p[12] >> 4) * 4;
            if (headerLength < 20 || packet.size() < offset + headerLength) return false;
            out.tcpSequence = read32(p + 4);
            const std::uint8_t flags = p[13];
            out.fin = flags & 0x01;
            out.syn = flags & 0x02;
            out.rst = flags & 0x04;
            break;
        }
        case IPPROTO_UDP:
        case IPPROTO_UDPLITE: headerLength = 8; break;
        case IPPROTO_SCTP: headerLength = 12; break;
        case IPPROTO_DCCP:
            if (packet.size() < offset + 5) return false;
            headerLength = std::max<std::size_t>(static_cast<std::size_t>(p[4]) * 4, 12);
            break;
        case IPPROTO_ICMP:
        case IPPROTO_ICMPV6: {
            if (packet.size() < offset + 8) return false;
            headerLength = 8;
            // The first four bytes are type, code and checksum here, so the common port read below
            // must not run.
            ports = false;
            const bool request = p[0] == (out.protocol == IPPROTO_ICMP ? 8 : 128);
            const bool reply = p[0] == (out.protocol == IPPROTO_ICMP ? 0 : 129);
            if (request) out.source.port = read16(p + 4);
            if (reply) out.destination.port = read16(p + 4);
            break;
        }
        default: ports = false; break;
    }
    // The copy need only hold the ports, but the whole packet must hold the full header, which
    // keeps the subtraction below from wrapping. UDP at offset 20 with an end of 27 is refused, as
    // 27 < 28.
    if (packet.size() < offset + (ports ? 4 : 0) || end < offset + headerLength) return false;
    if (ports) {
        out.source.port = read16(p);
        out.destination.port = read16(p + 2);
    }
    out.payloadOffset = offset + headerLength;
    out.payloadLength = end - out.payloadOffset;
    return true;
}

std::optional<PacketHeaders> parseIpv4(std::span<const std::uint8_t> packet, std::size_t fullLength) {
    if (packet.size() < 20) return std::nullopt;
    const std::uint8_t* p = packet.data();
    const std::size_t headerLength = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    if (headerLength < 20 || packet.size() < headerLength) return std::nullopt;
    // A GSO packet larger than 64 KiB carries 0 here; the queue's length is the truth then.
    const std::size_t totalLength = read16(p + 2);
    // The smaller length wins, so bytes after the IP packet are not taken for payload: a total of
    // 40 in a buffer of 46 ends at 40.
    const std::size_t end = totalLength == 0 ? fullLength : std::min(totalLength, fullLength);
    PacketHeaders out;
    out.protocol = p[9];
    out.source.address.family = out.destination.address.family = AF_INET;
    std::memcpy(out.source.address.bytes.data(), p + 12, 4);
    std::memcpy(out.destination.address.bytes.data(), p + 16, 4);
    // Not the first fragment: no transport header.
    out.laterFragment = (read16(p + 6) & 0x1FFF) != 0;
    // A later fragment still gives its addresses and protocol, with ports and payload left at
    // zero.
    if (!out.laterFragment && !parseTransport(packet, headerLength, end, out)) return std::nullopt;
    return out;
}

std::optional<PacketHeaders> parseIpv6(std::span<const std::uint8_t> packet, std::size_t fullLength) {
    if (packet.size() < 40) return std::nullopt;
    const std::uint8_t* p = packet.data();
    const std::size_t payloadLength = read16(p + 4);
    const std::size_t end = payloadLength == 0 ? fullLength : std::min(40 + payloadLength, fullLength);
    PacketHeaders out;
    out.source.address.family = out.destination.address.family = AF_INET6;
    std::memcpy(out.source.address.bytes.data(), p + 8, 16);
    std::memcpy(out.destination.address.bytes.data(), p + 24, 16);
    std::uint8_t next = p[6];
    std::size_t offset = 40;
    // The transport header needs a pass of its own, so at most seven extension headers are
    // skipped; a longer chain gives none.
    for (int hops = 0; hops < 8; ++hops) {
        switch (next) {
            case IPPROTO_HOPOPTS:
            case IPPROTO_ROUTING:
            case IPPROTO_DSTOPTS:
                if (packet.size() < offset + 8) return std::nullopt;
                next = packet[offset];
                // The length byte counts 8-byte units after the first: 0 is 8 bytes, 2 is 24. The
                // new offset may lie beyond the copy, so the next pass checks it before reading.
                offset += (static_cast<std::size_t>(packet[offset + 1]) + 1) * 8;
                continue;
            case IPPROTO_FRAGMENT:
                if (packet.size() < offset + 8) return std::nullopt;
                // The low three bits are not part of the offset. A first fragment has zero above
                // them and goes on to its transport header.
                if ((read16(packet.data() + offset + 2) & 0xFFF8) != 0) {
                    out.protocol = packet[offset];
                    out.laterFragment = true;
                    return out;
                }
                next = packet[offset];
                offset += 8;
                continue;
            default:
                out.protocol = next;
                if (!parseTransport(packet, offset, end, out)) return std::nullopt;
                return out;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PacketHeaders> parsePacket(std::span<const std::uint8_t> packet, std::size_t fullLength) {
    if (packet.empty()) return std::nullopt;
    fullLength = std::max(fullLength, packet.size());
    switch (packet[0] >> 4) {
        case 4: return parseIpv4(packet, fullLength);
        case 6: return parseIpv6(packet, fullLength);
        default: return std::nullopt;
    }
}

}  // namespace quorvel::nfqueue
