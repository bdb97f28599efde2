/*
 * Runs the socket dumper, the close listener and the owner lookup against the real kernel, on TCP
 * connections this process makes to itself over loopback. A test pushes a known number of bytes
 * through a pair, finds an end in the dump by the inode of its descriptor, and compares the
 * counters with what was sent. After the close there is no descriptor left to ask, so the close
 * message is matched by the cookie taken from an earlier dump. The last test needs no socket: it
 * hands raw bytes straight to the message parser.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/sockdiag/SockDiag.h"
#include "platform/sockdiag/SocketOwners.h"
#include "tests/platform/sockdiag/LoopbackListener.h"

namespace quorvel::sockdiag {
namespace {

// A connected loopback pair inside this process.
struct LoopbackPair {
    int client = -1;
    int server = -1;
    // One thread can play both ends because the kernel completes the handshake into the listen
    // queue: the blocking connect returns before accept4 is called.
    LoopbackPair() {
        sockaddr_in address;
        const int listener = test::listenOnLoopback(1, address);
        if (listener < 0) ADD_FAILURE() << "no loopback listener";
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~LoopbackPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

std::uint32_t inodeOf(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint32_t>(st.st_ino) : 0;
}

// Sends and receives in turns without blocking, since a blocking send could fill the socket
// buffers while nobody reads. It returns once all bytes have arrived, so the receiver's count is
// settled by then. For 123457 bytes the last of sixteen full-sized turns sends 123457 - 15 * 8192
// = 577.
void transfer(int from, int to, std::size_t bytes) {
    const std::string chunk(8192, 'x');
    char sink[8192];
    std::size_t sent = 0, received = 0;
    while (received < bytes) {
        if (sent < bytes) {
            const auto n = ::send(from, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        const auto n = ::recv(to, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) received += static_cast<std::size_t>(n);
    }
}

// The result points into `sockets`, so it has to be looked up again whenever a new dump replaces
// the old one.
const TcpSocketCounters* find(const std::vector<TcpSocketCounters>& sockets, std::uint32_t inode) {
    for (const auto& s : sockets)
        if (s.inode == inode) return &s;
    return nullptr;
}

TEST(SockDiag, DumpAndCloseMessagesCarryExactPayloadCounters) {
    // Listening starts before the pair exists, because a broadcast reaches only those already
    // subscribed when it is sent.
    SockDiagCloseListener listener;
    ASSERT_TRUE(listener.isListening());
    SockDiagDumper dumper;
    LoopbackPair pair;
    transfer(pair.client, pair.server, 123457);
    transfer(pair.server, pair.client, 999);

    // Bytes out count once the peer acknowledges them, which a delayed ACK may hold back a little.
    std::optional<std::vector<TcpSocketCounters>> dump;
    const TcpSocketCounters* client = nullptr;
    const TcpSocketCounters* server = nullptr;
    for (int i = 0; i < 100; ++i) {
        dump = dumper.dumpTcp();
        ASSERT_TRUE(dump);
        client = find(*dump, inodeOf(pair.client));
        server = find(*dump, inodeOf(pair.server));
        ASSERT_TRUE(client && server);
        if (client->bytesOut == 123457u) break;
        ::usleep(5000);
    }
    EXPECT_EQ(client->bytesOut, 123457u);
    EXPECT_EQ(client->bytesIn, 999u);
    EXPECT_EQ(server->bytesIn, 123457u);
    EXPECT_EQ(server->uid, ::getuid());

    // Inode 1 is expected to have no owner here: it must be left out of the result, which keeps
    // two entries for three inodes.
    const auto owners = findSocketOwners("/proc", {client->inode, server->inode, 1});
    EXPECT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners.at(client->inode), ::getpid());

    const std::uint64_t clientCookie = client->cookie;
    transfer(pair.client, pair.server, 1000);
    ::shutdown(pair.client, SHUT_WR);
    ::shutdown(pair.server, SHUT_WR);
    ::close(pair.client);
    ::close(pair.server);
    // Keeps the destructor from closing these descriptor numbers a second time, when they may
    // already stand for something else.
    pair.client = pair.server = -1;
    // The broadcast comes from a kernel work queue shortly after the close: wait for it, bounded.
    std::vector<TcpSocketCounters> closed;
    const auto isClient = [&](const TcpSocketCounters& c) { return c.cookie == clientCookie; };
    for (int i = 0; i < 200 && std::none_of(closed.begin(), closed.end(), isClient); ++i) {
        ::usleep(10000);
        for (const auto& c : listener.drain()) closed.push_back(c);
    }
    const auto final = std::find_if(closed.begin(), closed.end(), isClient);
    ASSERT_NE(final, closed.end());
    // The 123457 bytes from before the dump plus the 1000 sent after it.
    EXPECT_EQ(final->bytesOut, 124457u);
    EXPECT_EQ(final->bytesIn, 999u);  // the peer's close is no payload
}

TEST(SockDiag, APeerThatClosedFirstAddsNoByte) {
    SockDiagDumper dumper;
    LoopbackPair pair;
    transfer(pair.server, pair.client, 4321);
    ::shutdown(pair.server, SHUT_WR);
    // End of stream read: the FIN has arrived.
    char byte;
    ASSERT_EQ(::recv(pair.client, &byte, 1, 0), 0);
    const auto dump = dumper.dumpTcp();
    ASSERT_TRUE(dump);
    const auto* client = find(*dump, inodeOf(pair.client));
    ASSERT_TRUE(client);
    // A FIN takes up one sequence number, so a count derived from sequence numbers alone would say
    // 4322.
    EXPECT_EQ(client->bytesIn, 4321u);
}

TEST(SockDiag, MessagesCutShortOrForeignAreSkipped) {
    std::vector<TcpSocketCounters> into;
    bool done = false;
    const std::uint8_t garbage[7] = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes cannot hold even a netlink message header, which takes sixteen. Such a rest is
    // passed over without an error and without ending the dump.
    EXPECT_TRUE(parseSockDiagMessages(garbage, sizeof garbage, into, done));
    EXPECT_TRUE(into.empty());
    EXPECT_FALSE(done);
}

}  // namespace
}  // namespace quorvel::sockdiag
