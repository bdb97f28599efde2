#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/extension/FilterProgram.h"
#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/xpc/SocketTestSupport.h"

namespace quorvel::extension {
namespace {

constexpr const char* kEnabled = R"({"enabled":true,"providerConfiguration":)"
                                 R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";
constexpr const char* kDisabled = R"({"enabled":false,"providerConfiguration":)"
                                  R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";

// Read through the same choice of iptables tools the daemon makes, whichever the host's own are.
bool chainInstalled() {
    return nfqueue::NetfilterTables(false).save().value_or("").find(":QUORVEL") != std::string::npos;
}

// The real program with its kernel driver, in a namespace of its own: the filter switched off by
// its configuration takes its rules out of the packet path, not only on exit.
TEST(FilterProgram, RulesFollowTheConfiguration) {
    nfqueue::test::ScopedNetworkNamespace ns;
    if (auto problem = ns.enter()) GTEST_SKIP() << *problem;
    if (auto problem = nfqueue::test::ScopedNetworkNamespace::netfilterProblem()) GTEST_SKIP() << *problem;

    test::TempFolder folder;
    const std::string configPath = folder.file("filter.json");
    std::ofstream(configPath) << kEnabled;
    test::FilterProgram program({"--socket", folder.file("filter.sock"), "--config", configPath, "--app",
                                 "/opt/Quorvel/bin/quorvel", "--queue", "7499"});
    const auto readUntil = [&](const std::string& text) { return program.readUntil(text); };
    const std::string& output = program.output();
    ASSERT_TRUE(readUntil("FilterDataProvider active")) << output;
    EXPECT_TRUE(chainInstalled());

    std::ofstream(configPath, std::ios::trunc) << kDisabled;
    program.signal(SIGHUP);
    EXPECT_TRUE(readUntil("stopping (reason=9)\n")) << output;
    // The stop is logged before the rules go, by another process: wait for it, within a bound.
    bool removed = false;
    for (int i = 0; i < 100 && !removed; ++i) {
        removed = !chainInstalled();
        if (!removed) ::usleep(50'000);
    }
    EXPECT_TRUE(removed) << "a disabled filter left its rules in the packet path";
    EXPECT_TRUE(program.isRunning()) << output;

    program.signal(SIGTERM);
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_FALSE(chainInstalled());
}

}  // namespace
}  // namespace quorvel::extension
