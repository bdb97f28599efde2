#include "platform/nfqueue/ProcessResolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "tests/support/FakeProc.h"

namespace quorvel::nfqueue {
namespace {

using ProcessResolverTest = test::FakeProc;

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
