#include "platform/nfqueue/EarlierSockets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/platform/nfqueue/NetworkNamespace.h"

namespace quorvel::nfqueue {
namespace {

using ::testing::ElementsAre;
using Entry = EarlierSockets::Entry;

// What is read comes in any order, a socket once per holder and again from its protocol's table:
// each is kept once, with its holders, and found by cookie or, without one, by inode.
TEST(EarlierSockets, KeepsEachSocketOnceWithEveryHolder) {
    const EarlierSockets earlier(EarlierSockets::Source::kernel,
                                 {{70, 7, 300}, {50, 0, 0}, {70, 0, 0}, {70, 7, 100}, {70, 7, 300},
                                  {0, 9, 200}, {0, 8, 0}, {60, 6, 100}});
    EXPECT_TRUE(earlier.contains(70));
    EXPECT_TRUE(earlier.contains(50));  // held by no file table
    EXPECT_FALSE(earlier.contains(65));
    EXPECT_FALSE(earlier.contains(0));
    EXPECT_THAT(earlier.holdersOf(7), ElementsAre(100, 300));
    EXPECT_THAT(earlier.holdersOf(6), ElementsAre(100));
    EXPECT_THAT(earlier.holdersOf(9), ElementsAre(200));
    EXPECT_TRUE(earlier.holdersOf(8).empty());
    // Only those without a cookie are known by inode.
    EXPECT_TRUE(earlier.containsUnnamed(9));
    EXPECT_TRUE(earlier.containsUnnamed(8));
    EXPECT_FALSE(earlier.containsUnnamed(7));
    EXPECT_THAT(earlier.processes(), ElementsAre(100, 200, 300));
    EXPECT_EQ(earlier.socketCount(), 3u);
    EXPECT_EQ(earlier.unnamedCount(), 2u);
    EXPECT_FALSE(EarlierSockets().taken());
}

std::uint64_t cookieOf(int fd) {
    std::uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    ::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &length);
    return cookie;
}
std::uint32_t inodeOf(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return static_cast<std::uint32_t>(st.st_ino);
}

// Whether `earlier` knows the socket of `fd`, by cookie or, where it had none, by inode.
bool knows(const EarlierSockets& earlier, int fd) {
    return earlier.contains(cookieOf(fd)) || earlier.containsUnnamed(inodeOf(fd));
}

// Sockets of this namespace made before the snapshot, one asked for its cookie before, the others
// not: the kernel's iterator and /proc with sock_diag both know each of them, and this process
// holding them. A socket of another namespace is not this filter's.
TEST(EarlierSocketsSnapshot, TheKernelsIteratorAndProcKnowTheSameSocketsAndHolders) {
    test::ScopedNetworkNamespace space;
    if (auto problem = space.enter()) GTEST_SKIP() << *problem;
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int named = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int unbound = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(named, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const std::uint64_t cookie = cookieOf(named);
    int elsewhere = -1;
    {
        test::ScopedNetworkNamespace other;
        ASSERT_EQ(other.enter(), std::nullopt);
        elsewhere = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }

    std::string why;
    const EarlierSockets kernel = EarlierSockets::take({}, &why);
    if (kernel.source() != EarlierSockets::Source::kernel) GTEST_SKIP() << "the kernel refuses the iterator: " << why;
    const EarlierSockets proc = EarlierSockets::take({.useIterator = false});
    ASSERT_EQ(proc.source(), EarlierSockets::Source::proc);
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const EarlierSockets* earlier : {&kernel, &proc}) {
        SCOPED_TRACE(earlier == &kernel ? "kernel" : "proc");
        EXPECT_TRUE(earlier->contains(cookie));
        for (const int fd : {named, listener, unbound}) {
            EXPECT_TRUE(knows(*earlier, fd));
            EXPECT_THAT(earlier->holdersOf(inodeOf(fd)), ElementsAre(self));
        }
    }
    EXPECT_FALSE(knows(kernel, elsewhere));
    EXPECT_TRUE(kernel.holdersOf(inodeOf(elsewhere)).empty());
    for (const int fd : {named, listener, unbound, elsewhere}) ::close(fd);
}

}  // namespace
}  // namespace quorvel::nfqueue
