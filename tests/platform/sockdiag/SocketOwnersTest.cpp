#include "platform/sockdiag/SocketOwners.h"

#include <gtest/gtest.h>

#include "tests/support/FakeProc.h"

namespace quorvel::sockdiag {
namespace {

using SocketOwnerCacheTest = quorvel::test::FakeProc;

TEST_F(SocketOwnerCacheTest, FindsTheHolderRemembersItAndRescansOnceWhenItMoved) {
    link(100, 0, "/dev/null");
    link(100, 3, "socket:[555]");
    link(200, 4, "socket:[777]");
    link(200, 5, "pipe:[888]");
    SocketOwnerCache cache(root_.string());

    EXPECT_EQ(cache.owner(555, std::nullopt), 100);
    EXPECT_EQ(cache.stats().rescans, 1u);
    // Every link seen on the way is remembered, so the other socket needs no scan.
    EXPECT_EQ(cache.owner(777, std::nullopt), 200);
    EXPECT_EQ(cache.owner(555, std::nullopt), 100);
    EXPECT_EQ(cache.stats().rescans, 1u);
    EXPECT_EQ(cache.stats().hits, 2u);

    // The socket changed hands (the first holder closed it, another got it).
    unlink(100, 3);
    link(300, 9, "socket:[555]");
    EXPECT_EQ(cache.owner(555, std::nullopt), 300);
    EXPECT_EQ(cache.stats().rescans, 2u);
}

TEST_F(SocketOwnerCacheTest, NotFoundIsNeverRemembered) {
    link(100, 3, "socket:[555]");
    SocketOwnerCache cache(root_.string());
    EXPECT_EQ(cache.owner(999, std::nullopt), std::nullopt);
    link(150, 7, "socket:[999]");
    EXPECT_EQ(cache.owner(999, std::nullopt), 150);
}

TEST_F(SocketOwnerCacheTest, RecentOwnersAreScannedBeforeNewerProcesses) {
    link(100, 3, "socket:[1]");
    for (int pid = 400; pid < 420; ++pid) link(pid, 3, "socket:[" + std::to_string(pid * 10) + "]");
    SocketOwnerCache cache(root_.string());
    ASSERT_EQ(cache.owner(1, std::nullopt), 100);
    // A new socket of the process that just connected is found in its own folder first.
    link(100, 4, "socket:[2]");
    const auto before = cache.stats().processesScanned;
    EXPECT_EQ(cache.owner(2, std::nullopt), 100);
    EXPECT_EQ(cache.stats().processesScanned - before, 1u);
}

TEST_F(SocketOwnerCacheTest, FindSocketOwnersLooksIntoLikelyProcessesFirstThenLowerPids) {
    link(300, 3, "socket:[1]");
    link(200, 3, "socket:[1]");
    link(100, 3, "socket:[1]");
    link(200, 4, "socket:[2]");
    link(100, 4, "socket:[99999999999]");
    link(100, 5, "pipe:[3]");
    EXPECT_EQ(findSocketOwners(root_.string(), {1, 2, 3}), (std::map<std::uint32_t, std::int32_t>{{1, 100}, {2, 200}}));
    EXPECT_EQ(findSocketOwners(root_.string(), {1}, {300}), (std::map<std::uint32_t, std::int32_t>{{1, 300}}));
    // 99999999999 does not fit the kernel's 32-bit inode and matches nothing.
    EXPECT_EQ(findSocketOwners(root_.string(), {1215752191}).size(), 0u);
    EXPECT_TRUE(findSocketOwners(root_.string() + "/missing", {1}).empty());
}

TEST(SocketInodeTest, ReadsOnlySocketLinks) {
    EXPECT_EQ(socketInode("socket:[12345]"), 12345u);
    EXPECT_EQ(socketInode("socket:[99999999999]"), 99999999999u);
    for (const char* other : {"pipe:[12345]", "socket:[]", "socket:[12a]", "socket:[1", "/dev/null", "socket:[", "socket:[-1]"}) {
        EXPECT_EQ(socketInode(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace quorvel::sockdiag
