#include "platform/nfqueue/ProcessResolver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/support/FakeProc.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::nfqueue {
namespace {

using ProcessResolverTest = quorvel::test::FakeProc;

// The TCP flow 127.0.0.1:40000 -> 127.0.0.1:8080 of uid 1000.
flowfilter::FlowOrigin loopbackFlow() {
    flowfilter::FlowOrigin origin;
    origin.uid = 1000;
    origin.ipProtocol = IPPROTO_TCP;
    origin.localAddress = "127.0.0.1";
    origin.localPort = 0x9C40;
    origin.remoteAddress = "127.0.0.1";
    origin.remotePort = 8080;
    return origin;
}

TEST_F(ProcessResolverTest, ResolvesTheExecutableBehindAFlowFromTheProcTables) {
    write("net/tcp",
          "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   1: 0100007F:9C40 0100007F:1F90 02 00000000:00000000 00:00000000 00000000  1000        0 1002 1 0\n");
    write("net/tcp6", "");
    link(100, 3, "socket:[1002]");
    exe(100, "/opt/tools/client (deleted)");
    ProcessResolver resolver({root_.string(), false});

    const flowfilter::FlowOrigin origin = loopbackFlow();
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

// What the attribution programs record of a process running `file`.
AttributedProcess runningFile(std::uint32_t tgid, const std::filesystem::path& file) {
    struct statx st {};
    ::statx(AT_FDCWD, file.c_str(), 0, STATX_INO | STATX_MNT_ID, &st);
    return {.tgid = tgid,
            .uid = 1000,
            .exeDevice = (static_cast<std::uint64_t>(st.stx_dev_major) << 20) | st.stx_dev_minor,
            .exeInode = st.stx_ino,
            .exeMountId = static_cast<std::int32_t>(st.stx_mnt_id)};
}

// A sender verified a moment ago is named again without reading /proc, but only for the very file
// it was verified to run, and only for a moment.
TEST_F(ProcessResolverTest, AVerifiedSenderIsTrustedBrieflyAndOnlyForItsOwnFile) {
    const auto app = root_ / "app";
    const auto other = root_ / "other";
    std::ofstream(app) << "app";
    std::ofstream(other) << "other";
    exe(100, app.string());
    quorvel::test::ManualClock clock;
    ProcessResolver resolver({.procRoot = root_.string(), .useSockDiag = false, .clock = &clock});
    const AttributedProcess sender = runningFile(100, app);
    EXPECT_EQ(resolver.attributedExecutable(sender), (flowfilter::SourceExecutable{app.string(), true}));

    // Another file at the same path (a replacement, a mount over it) is another key.
    std::ofstream(root_ / "impostor") << "impostor";
    std::filesystem::rename(root_ / "impostor", app);
    const AttributedProcess impostor = runningFile(100, app);
    ASSERT_NE(impostor.exeInode, sender.exeInode);
    std::filesystem::remove(root_ / "100" / "exe");
    exe(100, other.string());
    EXPECT_EQ(resolver.attributedExecutable(impostor), std::nullopt);

    // The verified file is trusted for a moment, then its path is looked at again.
    EXPECT_EQ(resolver.attributedExecutable(sender), (flowfilter::SourceExecutable{app.string(), true}));
    clock.advance(ProcessResolver::kVerifiedExecutableReuse);
    EXPECT_NE(resolver.attributedExecutable(sender), (flowfilter::SourceExecutable{app.string(), true}));
}

// While the sockets older than the filter are being read, a socket nothing is recorded of waits
// for them: it is not judged by its holders as if everything were older. This one, of a user, is
// in the kernel's snapshot of an empty namespace under no cookie or inode: it is nobody's.
TEST_F(ProcessResolverTest, ASocketWithoutARecordWaitsForTheSocketsOlderThanTheFilter) {
    test::ScopedNetworkNamespace space;
    if (auto problem = space.enter()) GTEST_SKIP() << *problem;
    write("net/tcp",
          "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 1002 1 0\n");
    write("net/tcp6", "");
    link(100, 3, "socket:[1002]");
    exe(100, "/opt/tools/client");
    ProcessResolver resolver({.procRoot = root_.string(), .useSockDiag = false});
    resolver.awaitEarlierSockets();
    flowfilter::FlowOrigin origin = loopbackFlow();
    origin.socketCookie = 77;
    auto judged = std::async(std::launch::async, [&] { return resolver.executables(origin); });
    resolver.noteEarlierSockets();
    if (resolver.earlierSockets().source() != EarlierSockets::Source::kernel) GTEST_SKIP() << "no kernel iterator";
    EXPECT_TRUE(judged.get().empty());
    EXPECT_EQ(resolver.routeCounts()[static_cast<std::size_t>(ProcessResolver::Route::unrecorded)], 1u);
}

// A packet without a file behind it is the kernel's only where no program held its socket when the
// filter started: one that did (and has let it go since, as a connection sends its last) is judged
// by who held it then.
TEST_F(ProcessResolverTest, AnOlderSocketWithoutAFileIsJudgedByItsHoldersAtTheStart) {
    test::ScopedNetworkNamespace space;
    if (auto problem = space.enter()) GTEST_SKIP() << *problem;
    const int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::uint64_t cookie = 0;
    socklen_t size = sizeof cookie;
    ASSERT_EQ(::getsockopt(held, SOL_SOCKET, SO_COOKIE, &cookie, &size), 0);  // made now, if not before
    ProcessResolver resolver;
    resolver.noteEarlierSockets();
    ::close(held);
    if (resolver.earlierSockets().source() != EarlierSockets::Source::kernel) GTEST_SKIP() << "no kernel iterator";
    flowfilter::FlowOrigin origin = loopbackFlow();
    origin.ipProtocol = IPPROTO_UDP;
    origin.uid.reset();
    origin.kernelOriginated = true;
    origin.socketCookie = cookie;
    const auto judged = resolver.executables(origin);
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(judged[0].path, std::filesystem::read_symlink("/proc/self/exe").string());
    // One nothing held then is the kernel's.
    origin.socketCookie = cookie + 1000000;
    EXPECT_EQ(resolver.executables(origin).at(0).path, ProcessResolver::kKernelPath);
}

}  // namespace
}  // namespace quorvel::nfqueue
