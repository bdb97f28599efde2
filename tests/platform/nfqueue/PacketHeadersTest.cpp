/*
 * Checks parsePacket and IpAddress against hand-made packets. Well-formed packets must give back
 * the values they were built from, truncated or malformed ones must be rejected, and packets
 * without readable ports must still parse, with the ports reported as zero or, for an echo
 * request, its identifier as the source port. Several tests build a valid packet first and then
 * patch single bytes at fixed header offsets, so they depend on the layout buildPacket produces.
 */
#include "platform/nfqueue/PacketHeaders.h"

#include <gtest/gtest.h>

#include "tests/platform/nfqueue/PacketBuilder.h"

namespace quorvel::nfqueue {
namespace {

using test::buildPacket;
using test::PacketSpec;

TEST(PacketHeadersTest, ReadsAddressesPortsFlagsAndPayloadOfEachFamilyAndProtocol) {
    struct Case {
        const char* name;
        PacketSpec spec;
    };
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    const Case cases[] = {
        {"ipv4 tcp syn with options",
         [] {
             // A sequence number near the top of the range shows that all 32 bits survive. With 12
             // option bytes the TCP header has 32 bytes, so the empty payload is expected at
             // offset 20 + 32 = 52.
             auto s = test::tcp(test::v4(1, 40000), test::v4(2, 443), 0xFFFFFFF0u, {}, "S");
             s.tcpOptionBytes = 12;
             return s;
         }()},
        {"ipv4 udp", test::udp(test::v4(1, 5353), test::v4(9, 53), data)},
        {"ipv6 tcp fin with data", test::tcp(test::v6("::1", 1), test::v6("fe80::1", 2), 77, data, "F")},
        {"ipv6 udp behind hop-by-hop",
         [&] {
             // The 8 option bytes move the UDP header to offset 48 and the data to 56, so a parser
             // that assumes a fixed 40-byte header would read the wrong ports.
             auto s = test::udp(test::v6("::1", 7), test::v6("::2", 8), data);
             s.hopByHop = true;
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = buildPacket(c.spec);
        const auto parsed = parsePacket(bytes, bytes.size());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->protocol, c.spec.protocol);
        EXPECT_EQ(parsed->source, c.spec.source);
        EXPECT_EQ(parsed->destination, c.spec.destination);
        EXPECT_EQ(parsed->payloadLength, c.spec.payload.size());
        // The payload is the last part of a built packet, so its offset is the total size less its
        // length.
        EXPECT_EQ(parsed->payloadOffset, bytes.size() - c.spec.payload.size());
        if (c.spec.protocol == IPPROTO_TCP) {
            EXPECT_EQ(parsed->tcpSequence, c.spec.sequence);
            EXPECT_EQ(parsed->syn, c.spec.syn);
            EXPECT_EQ(parsed->fin, c.spec.fin);
            EXPECT_FALSE(parsed->rst);
        }
    }
}

TEST(PacketHeadersTest, PayloadLengthComesFromTheWholePacketNotTheCopy) {
    PacketSpec spec = test::tcp(test::v4(1, 1000), test::v4(2, 2000), 0);
    // Gives a packet of 20 + 20 + 3000 = 3040 bytes, which is also what its IPv4 length field
    // says.
    spec.payload.assign(3000, 0xAB);
    auto bytes = buildPacket(spec);
    const std::size_t full = bytes.size();
    bytes.resize(40 + 16);  // what a 56-byte copy range hands over
    // Only 16 payload bytes are present here, yet the full 3000 must be reported.
    auto parsed = parsePacket(bytes, full);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->payloadLength, 3000u);

    // A large segment beyond 64 KiB carries 0 as its IPv4 length; the queue's length counts then.
    test::put16(bytes, 2, 0);
    parsed = parsePacket(bytes, 100000);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->payloadLength, 100000u - 40);
}

TEST(PacketHeadersTest, RejectsBrokenHeadersAndKnowsWhatCarriesNoPorts) {
    const auto tcp = buildPacket(test::tcp(test::v4(1, 1), test::v4(2, 2), 0));
    auto badHeaderLength = tcp;
    // Version 4 with a header length of 4 words, 16 bytes, which is below the IPv4 minimum.
    badHeaderLength[0] = 0x44;
    // The intact packet has 40 bytes: cutting at 12 ends inside the IP header, and cutting at 30
    // leaves 10 of the 20 TCP bytes. In the last case the version nibble is 2, neither 4 nor 6.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> broken = {
        {"empty", {}},
        {"truncated ipv4 header", std::vector<std::uint8_t>(tcp.begin(), tcp.begin() + 12)},
        {"truncated tcp header", std::vector<std::uint8_t>(tcp.begin(), tcp.begin() + 30)},
        {"ipv4 header length below 20", badHeaderLength},
        {"not ip", std::vector<std::uint8_t>(60, 0x20)},
    };
    for (const auto& [name, bytes] : broken) {
        EXPECT_FALSE(parsePacket(bytes, bytes.size())) << name;
    }

    auto laterFragment = tcp;
    // Bytes 6 and 7 hold the fragment flags and offset. The offset counts units of 8 bytes, so
    // 0x10 places this fragment 128 bytes into its datagram.
    test::put16(laterFragment, 6, 0x0010);
    const auto v6 = buildPacket(test::udp(test::v6("::1", 1), test::v6("::1", 2), {}));
    auto v6LaterFragment = v6;
    // The fixed header now announces a fragment header, and the 8 bytes inserted at 40 supply it.
    // It names UDP as the protocol and carries 0x0008 in the offset field, whose low three bits
    // are not part of the offset, so the fragment starts at unit 1, byte 8.
    v6LaterFragment[6] = IPPROTO_FRAGMENT;
    v6LaterFragment.insert(v6LaterFragment.begin() + 40, {IPPROTO_UDP, 0, 0, 0x08, 0, 0, 0, 1});
    // An echo request with identifier 0x1234, and a protocol without ports (GRE).
    auto echo = buildPacket(test::udp(test::v4(1, 1), test::v4(2, 2), {}));
    echo[9] = IPPROTO_ICMP;
    // The ICMP header starts at byte 20: type 8 is an echo request, and bytes 24 and 25 hold the
    // identifier.
    echo[20] = 8;
    echo[24] = 0x12;
    echo[25] = 0x34;
    auto gre = tcp;
    gre[9] = 47;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int protocol;
        std::uint16_t sourcePort;
        bool laterFragment;
    } portless[] = {
        {"ipv4 later fragment", laterFragment, IPPROTO_TCP, 0, true},
        {"ipv6 later fragment", v6LaterFragment, IPPROTO_UDP, 0, true},
        {"echo request", echo, IPPROTO_ICMP, 0x1234, false},
        {"gre", gre, 47, 0, false},
    };
    // Except for the echo request's source, the port positions still hold the 1 and 2 the packets
    // were built with. The expected zeros thus prove that those bytes were not taken for ports.
    for (const auto& c : portless) {
        const auto parsed = parsePacket(c.bytes, c.bytes.size());
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->protocol, c.protocol) << c.name;
        EXPECT_EQ(parsed->source.port, c.sourcePort) << c.name;
        EXPECT_EQ(parsed->destination.port, 0) << c.name;
        EXPECT_EQ(parsed->laterFragment, c.laterFragment) << c.name;
    }
}

TEST(PacketHeadersTest, AddressTextRoundTrips) {
    // The mapped address must keep its IPv6 form and not collapse into plain 127.0.0.1.
    for (const char* text : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "fe80::1"}) {
        const auto address = IpAddress::fromText(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(address->text(), text);
    }
    // Only numeric addresses are accepted; a host name is not looked up.
    EXPECT_FALSE(IpAddress::fromText("localhost"));
    EXPECT_TRUE(IpAddress::fromText("0.0.0.0")->isUnspecified());
    EXPECT_FALSE(IpAddress::fromText("::1")->isUnspecified());
}

}  // namespace
}  // namespace quorvel::nfqueue
