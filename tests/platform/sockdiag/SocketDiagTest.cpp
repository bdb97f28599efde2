#include "platform/sockdiag/SocketDiag.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/sockdiag/LoopbackListener.h"

namespace quorvel::sockdiag {
namespace {

Endpoint loopback(std::uint16_t port) { return {IpAddress::v4(127, 0, 0, 1), port}; }

std::uint16_t portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

int connectTo(const sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Destroying a connection's tuple takes that connection's socket and nothing else: when the
// socket is already gone, the kernel's lookup would land on the server's listener.
TEST(SocketDiag, DestroyTakesTheConnectionNeverTheListener) {
    nfqueue::test::ScopedNetworkNamespace space;
    if (const auto problem = space.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
    SocketDiag diag;
    ASSERT_TRUE(diag.available());
    sockaddr_in server{};
    const int listener = test::listenOnLoopback(8, server);
    ASSERT_GE(listener, 0);

    const int client = connectTo(server);
    ASSERT_GE(client, 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    sockaddr_in clientAddress{};
    socklen_t length = sizeof clientAddress;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);
    const SocketTuple serverSide{IPPROTO_TCP, loopback(portOf(server)), loopback(portOf(clientAddress))};

    EXPECT_TRUE(diag.destroy(serverSide));
    char byte;
    EXPECT_EQ(::recv(accepted, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, ECONNABORTED);

    // The same tuple again, and one that never had a connection: the listener stays.
    ::close(accepted);
    ::close(client);
    EXPECT_FALSE(diag.destroy(serverSide));
    EXPECT_FALSE(diag.destroy({IPPROTO_TCP, loopback(portOf(server)), loopback(40000)}));
    const int later = connectTo(server);
    EXPECT_GE(later, 0) << "the listener was destroyed";
    if (later >= 0) ::close(later);
    ::close(listener);
}

}  // namespace
}  // namespace quorvel::sockdiag
