#include "platform/nfqueue/SocketOwnerCache.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/nfqueue/ProcessResolver.h"

namespace quorvel::nfqueue {
namespace {

namespace fs = std::filesystem;

/// A /proc look-alike: PID folders with fd links and exe links, and net tables.
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quorvel-proc-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "net");
        fs::create_directories(root_ / "self");  // not a PID: ignored
    }
    void TearDown() override { fs::remove_all(root_); }

    void link(int pid, int fd, const std::string& target) {
        const fs::path dir = root_ / std::to_string(pid) / "fd";
        fs::create_directories(dir);
        fs::remove(dir / std::to_string(fd));
        fs::create_symlink(target, dir / std::to_string(fd));
    }
    void unlink(int pid, int fd) { fs::remove(root_ / std::to_string(pid) / "fd" / std::to_string(fd)); }
    void exe(int pid, const std::string& target) {
        fs::create_directories(root_ / std::to_string(pid));
        fs::create_symlink(target, root_ / std::to_string(pid) / "exe");
    }
    void write(const std::string& name, const std::string& content) { std::ofstream(root_ / name) << content; }

    fs::path root_;
};

using SocketOwnerCacheTest = FakeProc;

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

TEST(SocketInodeTest, ReadsOnlySocketLinks) {
    EXPECT_EQ(socketInode("socket:[12345]"), 12345u);
    for (const char* other : {"pipe:[12345]", "socket:[]", "socket:[12a]", "socket:[1", "/dev/null", "socket:["}) {
        EXPECT_EQ(socketInode(other), std::nullopt) << other;
    }
}

using ProcessResolverTest = FakeProc;

TEST_F(ProcessResolverTest, ResolvesTheExecutableBehindAFlowFromTheProcTables) {
    write("net/tcp",
          "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   1: 0100007F:9C40 0100007F:1F90 02 00000000:00000000 00:00000000 00000000  1000        0 1002 1 0\n");
    write("net/tcp6", "");
    link(100, 3, "socket:[1002]");
    exe(100, "/opt/tools/client (deleted)");
    ProcessResolver resolver({root_.string(), false});

    flowfilter::FlowOrigin origin;
    origin.uid = 1000;
    origin.ipProtocol = IPPROTO_TCP;
    origin.localAddress = "127.0.0.1";
    origin.localPort = 0x9C40;
    origin.remoteAddress = "127.0.0.1";
    origin.remotePort = 8080;
    // A replaced executable keeps its identity, as the application lists it, but not its standing.
    const flowfilter::SourceExecutable replaced{"/opt/tools/client", false};
    EXPECT_EQ(resolver.executable(origin), replaced);

    flowfilter::FlowOrigin unknown = origin;
    unknown.localPort = 1;
    EXPECT_EQ(resolver.executable(unknown), std::nullopt);

    flowfilter::FlowOrigin kernel = unknown;
    kernel.kernelOriginated = true;
    kernel.uid.reset();
    EXPECT_EQ(resolver.executable(kernel), (flowfilter::SourceExecutable{"kernel_task", true}));

    // A socket nobody holds resolves to nothing, and nothing sticks once a holder appears.
    unlink(100, 3);
    EXPECT_EQ(resolver.executable(origin), std::nullopt);
    link(100, 5, "socket:[1002]");
    EXPECT_EQ(resolver.executable(origin), replaced);
}

}  // namespace
}  // namespace quorvel::nfqueue
