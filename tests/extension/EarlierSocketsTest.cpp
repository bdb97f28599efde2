#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/nfqueue/SocketAttribution.h"
#include "tests/extension/DaemonStack.h"
#include "tests/extension/FilterProgram.h"
#include "tests/extension/OutsideHost.h"
#include "tests/platform/nfqueue/EchoServers.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/nfqueue/PeerProcess.h"
#include "tests/platform/nfqueue/TestCgroup.h"
#include "tests/support/TempFolder.h"

namespace quorvel::extension {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::OutsideHost;

constexpr uid_t kOtherUser = 65534;

/// Sockets nothing is recorded of. One older than the filter is judged by every program that held
/// it at the filter's start and holds it when it sends; one made since by a user other than root
/// has a record, and without one it is nobody's, whoever holds it. The filter's programs are
/// attached to a cgroup of the test's own, so a socket made outside that cgroup has no record, as
/// one whose record went missing would have none. Program A is allowed, B blocked. Run with the
/// older sockets read by the kernel's iterator and, as where the kernel refuses it, from /proc.
class EarlierSocketsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
        if (auto problem = cgroup_.create()) GTEST_SKIP() << problem->c_str();
        if (auto problem = outside_.create()) GTEST_SKIP() << *problem;
        for (auto* program : {&a_, &b_}) {
            *program = folder_ / (program == &a_ ? "program-a" : "program-b");
            fs::copy_file(QUORVEL_HOSTILE_PEER, *program, fs::copy_options::overwrite_existing);
            fs::permissions(*program, fs::perms(0755));
        }
        outside_.inside([&] { sink_.datagrams(OutsideHost::kThere4, port_); });
        sink_.start();
    }

    /// The daemon's pieces, attributing the test's cgroup; A and the test itself allowed.
    void start() {
        std::string problem;
        attribution_ = nfqueue::SocketAttribution::attach(cgroup_.path(), &problem);
        if (!attribution_) GTEST_SKIP() << "no BPF socket attribution: " << problem;
        daemon_ = std::make_unique<test::DaemonStack>(
            attribution_.get(), VerdictRules{}, nullptr,
            [byIterator = GetParam()](nfqueue::ProcessResolver::Options& options) { options.earlierByIterator = byIterator; });
        ASSERT_EQ(daemon_->startError(), std::nullopt);
        if (GetParam() && daemon_->resolver().earlierSockets().source() != nfqueue::EarlierSockets::Source::kernel) {
            GTEST_SKIP() << "the kernel refuses the iterator: " << ::testing::PrintToString(daemon_->logger().messages());
        }
        daemon_->provider().shouldAcceptNewConnection(reports_);
        FilterPolicy policy;
        policy.enabled = true;
        policy.allowedPaths = {a_, fs::read_symlink("/proc/self/exe").string()};
        daemon_->push(policy);
    }

    /// A peer as `user` (none: root), in the attributed cgroup or outside it.
    std::unique_ptr<nfqueue::test::Peer> run(const std::string& program, const std::vector<std::string>& args,
                                             std::optional<uid_t> user, bool attributed = true) {
        return std::make_unique<nfqueue::test::Peer>(program, args, attributed ? cgroup_.procs() : "", user);
    }
    bool reported(const std::string& path) const {
        const auto paths = reports_->blockedPaths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    /// A fresh abstract Unix socket name to pass a socket over.
    std::string channel() { return "quorvel-handover-" + std::to_string(::getpid()) + "-" + std::to_string(++channels_); }
    std::string port() const { return std::to_string(port_); }

    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    nfqueue::test::ScopedNetworkNamespace namespace_;
    nfqueue::test::TestCgroup cgroup_;
    OutsideHost outside_;
    test::TagSink sink_;
    int port_ = 0, channels_ = 0;
    test::TempFolder folder_;
    std::string a_, b_;
    std::unique_ptr<nfqueue::SocketAttribution> attribution_;
    std::shared_ptr<test::RecordingClient> reports_ = std::make_shared<test::RecordingClient>();
    std::unique_ptr<test::DaemonStack> daemon_;
};

// A user makes a socket after the start, where nothing records it, and passes it to A, who sends
// through it: the other user's socket is nobody's (dropped, told to no one); root's is judged by
// the programs that hold it.
TEST_P(EarlierSocketsTest, ASocketOfAUserMadeSinceTheStartIsJudgedByItsRecordAlone) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    struct Case {
        std::optional<uid_t> maker;
        const char* tag;
        int arrives;
    };
    for (const Case& c : {Case{kOtherUser, "N", 0}, Case{std::nullopt, "R", 3}}) {
        SCOPED_TRACE(c.tag);
        const std::string name = channel();
        auto a = run(a_, {"fd-receive", name, "3", c.tag}, std::nullopt);
        ASSERT_EQ(a->line(), "ready");
        EXPECT_EQ(run(b_, {"hand-over", OutsideHost::kThere4, port(), name, "0"}, c.maker, false)->line(), "handed");
        // The filter's drops fail some sends at once.
        EXPECT_THAT(a->line(), StartsWith("sent"));
        // A holds it until its datagrams are judged.
        if (c.arrives == 0) settle();
        EXPECT_EQ(sink_.countOnce(c.tag[0], c.arrives), c.arrives);
    }
    EXPECT_TRUE(reports_->blockedPaths().empty());
}

// Made before the start: B's socket passed to A is judged by B too, who held it then; A's own
// socket, unbound until it sends, leaves; A's listener greets a host that connects after the start
// (the connection it accepts is made since, for a listener that is older).
TEST_P(EarlierSocketsTest, SocketsOlderThanTheFilterAreJudgedByWhoHeldThemAtItsStartAndSince) {
    const std::string name = channel();
    auto handed = run(b_, {"hand-over", OutsideHost::kThere4, port(), name, "1"}, kOtherUser);
    auto receiver = run(a_, {"fd-receive", name, "3", "B"}, std::nullopt);
    auto later = run(a_, {"send-later", OutsideHost::kThere4, port(), "3", "A"}, kOtherUser);
    const std::string serverPort = std::to_string(nfqueue::test::freeTcpPort(AF_INET));
    auto server = run(a_, {"tcp-serve", OutsideHost::kHere4, serverPort, "S", "greet"}, kOtherUser);
    for (auto* peer : {&handed, &receiver, &later, &server}) ASSERT_EQ((*peer)->line(), "ready");
    start();
    if (HasFatalFailure() || IsSkipped()) return;

    handed->signal(SIGUSR1);
    EXPECT_EQ(handed->line(), "handed");
    EXPECT_THAT(receiver->line(), StartsWith("sent"));
    later->signal(SIGUSR1);
    EXPECT_EQ(later->line(), "sent 3");
    EXPECT_EQ(sink_.countOnce('A', 3), 3);

    int connection = -1;
    outside_.inside([&] { connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    sockaddr_in server4{};
    server4.sin_family = AF_INET;
    server4.sin_port = htons(static_cast<std::uint16_t>(std::stoi(serverPort)));
    ::inet_pton(AF_INET, OutsideHost::kHere4, &server4.sin_addr);
    const timeval patience{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&server4), sizeof server4), 0);
    char answer = 0;
    EXPECT_EQ(::recv(connection, &answer, 1, 0), 1);
    EXPECT_EQ(answer, 'S');
    ::close(connection);

    settle();
    EXPECT_EQ(sink_.count('B'), 0);
    EXPECT_TRUE(reported(b_));
    EXPECT_FALSE(reported(a_));
}

INSTANTIATE_TEST_SUITE_P(ReadBy, EarlierSocketsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Kernel" : "Proc"; });

// The real daemon with a program holding a thousand sockets at ten descriptors each: it reads
// what was there before it in one pass in the kernel, not descriptor by descriptor, and says so.
// (How long that takes with a million descriptors open: bench/filter_daemon.)
TEST(EarlierSocketsDaemon, ReadsTheSocketsOlderThanItInOnePassInTheKernel) {
    nfqueue::test::ScopedNetworkNamespace space;
    if (auto problem = space.enter()) GTEST_SKIP() << *problem;
    if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
    nfqueue::test::TestCgroup cgroup;
    if (auto problem = cgroup.create()) GTEST_SKIP() << *problem;
    nfqueue::test::Peer holder(QUORVEL_HOSTILE_PEER, {"hold-sockets", "1000", "10"});
    ASSERT_EQ(holder.line(), "ready");

    test::TempFolder folder;
    std::ofstream(folder.file("filter.json")) << R"({"enabled":true,"providerConfiguration":)"
                                                 R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";
    test::FilterProgram program({"--socket", folder.file("filter.sock"), "--config", folder.file("filter.json"), "--app",
                                 "/opt/Quorvel/bin/quorvel", "--queue", "7497", "--attribution", cgroup.path()});
    ASSERT_TRUE(program.readUntil("FilterDataProvider active")) << program.output();
    if (program.output().find("through BPF programs") == std::string::npos) {
        GTEST_SKIP() << "no BPF socket attribution: " << program.output();
    }
    // Said once read, which may be after the filter started.
    ASSERT_TRUE(program.readUntil(" sockets older than the filter") && program.readUntil(" ms\n")) << program.output();
    const std::string& journal = program.output();
    const auto at = journal.find(" sockets older than the filter");
    ASSERT_NE(at, std::string::npos) << journal;
    const auto from = journal.rfind(' ', at - 1) + 1;
    const std::string line = journal.substr(from, journal.find('\n', at) - from);
    EXPECT_THAT(line, HasSubstr("read by the kernel's iterator")) << line;
    EXPECT_GE(std::stoul(line), 1000u) << line;
}

}  // namespace
}  // namespace quorvel::extension
