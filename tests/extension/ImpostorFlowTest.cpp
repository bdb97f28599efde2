/*
 * Runs one small TCP client against local echo servers through the running filter, first from a
 * trusted path and then as a copy made to appear at such a path, and expects only the first to
 * connect. Setup enters the network namespace, installs copies of the client, then starts the
 * servers and the daemon. Each case pushes its own policy to that same daemon and judges the
 * outcome by the first line the client prints.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/extension/DaemonStack.h"
#include "tests/platform/nfqueue/EchoServers.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/support/FirstLine.h"
#include "tests/support/Impostor.h"
#include "tests/support/TempFolder.h"

namespace quorvel::extension {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// The daemon's verdicts with its real resolver and NFQUEUE driver, in a network namespace of the
// test's own, against a local user who makes a program of theirs read as a trusted path.
class ImpostorFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = namespace_.enter()) GTEST_SKIP() << "no private network namespace: " << *problem;
        if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;
        if (auto problem = test::Impostor::problem()) GTEST_SKIP() << *problem;
        bundle_ = folder_ / "Quorvel";
        // All three are copies of the same binary, so a differing verdict comes from where the
        // program runs, not from what it does.
        bundled_ = install(bundle_ + "/libexec/helper");
        allowed_ = install(folder_ / "allowed-peer");
        mine_ = install(folder_ / "mine");
        // Made here, inside the namespace, where they work.
        servers_ = std::make_unique<nfqueue::test::EchoServers>();
        // The temporary folder is given as the bundle, and no socket attribution is passed.
        daemon_ = std::make_unique<test::DaemonStack>(nullptr, VerdictRules{bundle_});
        ASSERT_EQ(daemon_->startError(), std::nullopt);
    }

    static std::string install(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(QUORVEL_NFQUEUE_PEER, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
        return path;
    }

    // Arguments only, to be put after a program's path; the port comes from the servers, so they
    // must exist first.
    std::vector<std::string> connect() const { return {"tcp-connect", "127.0.0.1", std::to_string(servers_->tcp4Port())}; }

    // Members are destroyed in reverse order: the daemon goes before the servers and the installed
    // files, and the namespace last.
    nfqueue::test::ScopedNetworkNamespace namespace_;
    test::TempFolder folder_;
    std::string bundle_, bundled_, allowed_, mine_;
    std::unique_ptr<nfqueue::test::EchoServers> servers_;
    std::unique_ptr<test::DaemonStack> daemon_;
};

TEST_F(ImpostorFlowTest, AProgramClaimingATrustedPathFromItsOwnNamespacesIsRefused) {
    const auto lockdown = [](FilterPolicy& p) { p.lockdown = true; };
    const auto allowOne = [&](FilterPolicy& p) { p.allowedPaths = {allowed_}; };
    const struct {
        const char* what;
        std::function<void(FilterPolicy&)> policy;
        std::vector<std::string> real;
        std::vector<std::string> impostor;
    } cases[] = {
        {"the bundle in lockdown", lockdown, {bundled_},
         test::Impostor::coveringFolder(bundle_, bundled_, mine_, connect())},
        {"a new name in the bundle", lockdown, {bundled_},
         test::Impostor::coveringFolder(bundle_, bundle_ + "/bin/anything", mine_, connect())},
        {"a system process", lockdown, {},
         test::Impostor::coveringFolder("/usr/sbin", "/usr/sbin/configd", mine_, connect())},
        {"an allowed application", allowOne, {allowed_}, test::Impostor::bindingOver(allowed_, mine_, connect())},
    };
    for (const auto& c : cases) {
        // A fresh policy each round keeps lockdown from the earlier cases out of the allowed
        // application's case.
        FilterPolicy policy;
        policy.enabled = true;
        policy.blockLoopback = true;  // the servers are local
        c.policy(policy);
        daemon_->provider().policy().update(policy);
        // The real program's success shows that the servers answer under this policy, so the
        // impostor's error is not just a dead port. The system process case has no real
        // counterpart to run.
        if (!c.real.empty()) {
            auto real = c.real;
            const auto args = connect();
            real.insert(real.end(), args.begin(), args.end());
            EXPECT_THAT(test::firstLineOf(real), StartsWith("connected")) << c.what;
        }
        EXPECT_THAT(test::firstLineOf(c.impostor), StartsWith("error")) << c.what;
    }
}

}  // namespace
}  // namespace quorvel::extension
