#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/nfqueue/NetworkNamespace.h"
#include "tests/platform/xpc/SocketTestSupport.h"

namespace quorvel::extension {
namespace {

constexpr const char* kEnabled = R"({"enabled":true,"providerConfiguration":)"
                                 R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";
constexpr const char* kDisabled = R"({"enabled":false,"providerConfiguration":)"
                                  R"({"filterDataProviderBundleIdentifier":"com.tarnwyk.Quorvel.FilterExtension"}})";

bool chainInstalled() {
    const auto r = nfqueue::runTool({"/usr/sbin/iptables-save", "-t", "filter"}, {});
    return r.output.find(":QUORVEL") != std::string::npos;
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
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::vector<std::string> args{QUORVEL_FILTER_PROGRAM, "--socket", folder.file("filter.sock"), "--config",
                                        configPath, "--app", "/opt/Quorvel/bin/quorvel", "--queue", "7499"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);

    std::string output;
    const auto readUntil = [&](const std::string& text) {
        char buffer[1024];
        while (output.find(text) == std::string::npos) {
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0) return false;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    ASSERT_TRUE(readUntil("FilterDataProvider active")) << output;
    EXPECT_TRUE(chainInstalled());

    std::ofstream(configPath, std::ios::trunc) << kDisabled;
    ::kill(pid, SIGHUP);
    EXPECT_TRUE(readUntil("stopping (reason=9)\n")) << output;
    // The stop is logged before the rules go, by another process: wait for it, within a bound.
    bool removed = false;
    for (int i = 0; i < 100 && !removed; ++i) {
        removed = !chainInstalled();
        if (!removed) ::usleep(50'000);
    }
    EXPECT_TRUE(removed) << "a disabled filter left its rules in the packet path";
    EXPECT_EQ(::kill(pid, 0), 0) << output;

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_FALSE(chainInstalled());
}

}  // namespace
}  // namespace quorvel::extension
