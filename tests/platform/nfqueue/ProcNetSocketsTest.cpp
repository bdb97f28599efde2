/*
 * Feeds fixed socket tables in the /proc/net format to the parser and then asks matchSocket which
 * entry owns a given flow. The first test checks how lines become endpoints, state, user and
 * inode, and that unusable lines give nothing. The second relies on that parsing and checks the
 * order of preference among connected, listening and wildcard sockets, using the inode to tell
 * which entry was picked.
 */
#include "platform/nfqueue/ProcNetSockets.h"

#include <gtest/gtest.h>

#include "tests/platform/nfqueue/PacketBuilder.h"

namespace quorvel::nfqueue {
namespace {

// Recorded from this kind of machine (x86-64, so words print in little-endian order).
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1 0\n"
    "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 1002 1 0\n"
    "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 1003 1 0\n"
    "   3: 0100007F:9C41 0100007F:1F90 06 00000000:00000000 03:00000F3B 00000000     0        0 0 3 0\n";
// Each group of 8 hex digits in an address is one word with its bytes reversed: 0100007F stands
// for 127, 0, 0, 1, and FFFF0000 for 0, 0, FF, FF, which makes row 11 ::ffff:127.0.0.1. Ports are
// plain hex, so 0035 is 53.
constexpr const char* kUdp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  10: 00000000000000000000000000000000:0035 00000000000000000000000000000000:0000 07 00000000:00000000 "
    "00:00000000 00000000   101        0 2001 2 0 0\n"
    "  11: 0000000000000000FFFF00000100007F:A000 00000000000000000000000000000000:0000 07 00000000:00000000 "
    "00:00000000 00000000  1000        0 2002 2 0 0\n"
    "  12: 00000000000000000000000001000000:A001 00000000000000000000000001000000:0035 01 00000000:00000000 "
    "00:00000000 00000000  1000        0 2003 2 0 0\n";

TEST(ProcNetSocketsTest, ParsesSocketLinesOfBothFamiliesAndSkipsTheRest) {
    const auto tcp = parseProcNet(kTcp, AF_INET);
    // Four sockets from five lines: the column heading is skipped.
    ASSERT_EQ(tcp.size(), 4u);
    EXPECT_EQ(tcp[1].local, test::v4(1, 0x9C40));
    EXPECT_EQ(tcp[1].remote, test::v4(1, 8080));
    EXPECT_EQ(tcp[1].state, 1);
    EXPECT_EQ(tcp[1].uid, 1000u);
    EXPECT_EQ(tcp[1].inode, 1002u);
    // State 0A in the table is a listening socket; the connected entry above has 01.
    EXPECT_EQ(tcp[0].state, kTcpListen);

    const auto udp6 = parseProcNet(kUdp6, AF_INET6);
    ASSERT_EQ(udp6.size(), 3u);
    EXPECT_EQ(udp6[1].local.address.text(), "::ffff:127.0.0.1");
    EXPECT_EQ(udp6[2].local, test::v6("::1", 0xA001));
    EXPECT_EQ(udp6[2].remote, test::v6("::1", 53));

    // The third line stops after the state and so has no inode, and the fourth has a G among its
    // hex digits.
    for (const char* bad : {"", "garbage", "   0: 0100007F:1F90 00000000:0000 0A", "   0: 0100007G:1F90 00000000:0000 "
                            "0A 00000000:00000000 00:00000000 00000000     0        0 1001"}) {
        EXPECT_FALSE(parseProcNetLine(bad, AF_INET)) << bad;
    }
    EXPECT_FALSE(parseProcNetLine(std::string(kTcp).substr(0, 100), AF_INET6)) << "family mismatch";
}

TEST(ProcNetSocketsTest, MatchesTheMostSpecificSocket) {
    const auto tcp = parseProcNet(kTcp, AF_INET);
    const auto udp6 = parseProcNet(kUdp6, AF_INET6);
    struct Case {
        const char* name;
        // A reference, so the parsed tables must outlive the cases.
        const std::vector<ProcNetEntry>& entries;
        SocketTuple tuple;
        bool inbound;
        // Empty when no socket may be named as the owner.
        std::optional<std::uint64_t> inode;
    };
    const Case cases[] = {
        {"connected client", tcp, {IPPROTO_TCP, test::v4(1, 0x9C40), test::v4(1, 8080)}, false, 1002},
        {"server end of the same connection", tcp, {IPPROTO_TCP, test::v4(1, 8080), test::v4(1, 0x9C40)}, false, 1003},
        {"listener takes an inbound flow", tcp, {IPPROTO_TCP, test::v4(1, 8080), test::v4(7, 5555)}, true, 1001},
        {"listener never owns an outgoing flow", tcp, {IPPROTO_TCP, test::v4(1, 8080), test::v4(7, 5555)}, false, {}},
        {"time-wait without inode", tcp, {IPPROTO_TCP, test::v4(1, 0x9C41), test::v4(1, 8080)}, false, {}},
        {"unconnected udp on the local address, ipv4 flow on a mapped socket", udp6,
         {IPPROTO_UDP, test::v4(1, 0xA000), test::v4(9, 53)}, false, 2002},
        {"udp on the wildcard address", udp6, {IPPROTO_UDP, test::v6("::1", 53), test::v6("::1", 0xB000)}, false, 2001},
        {"connected udp", udp6, {IPPROTO_UDP, test::v6("::1", 0xA001), test::v6("::1", 53)}, false, 2003},
        {"other port", udp6, {IPPROTO_UDP, test::v6("::1", 9), test::v6("::1", 53)}, true, {}},
    };
    for (const Case& c : cases) {
        const auto found = matchSocket(c.entries, c.tuple, c.inbound);
        // Turns the match into an optional inode, so a wrong owner, a missing one and an
        // unexpected one all fail the same comparison.
        EXPECT_EQ(found ? std::optional(found->inode) : std::nullopt, c.inode) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::nfqueue
