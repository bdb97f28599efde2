#include "platform/nfqueue/ProcessResolver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/FakeProc.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::nfqueue {
namespace {

using ProcessResolverTest = quorvel::test::FakeProc;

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

}  // namespace
}  // namespace quorvel::nfqueue
