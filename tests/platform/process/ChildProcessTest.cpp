/*
 * Checks runChildProcess by running real system tools and reading back the result it fills in:
 * launch, exit status, captured output, truncation and timeout. The plain tests make one run each;
 * the parameterised one leaves a background helper beside the tool, lets the watchdog fire, and
 * then watches the helper's entry in /proc to see that it died too.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/process/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace quorvel::process {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell) {
    // A shell would split or expand these; echo joins its arguments with single spaces, so the
    // output shows them untouched.
    const auto result = runChildProcess("/bin/echo", {"a b", "$HOME;", "*", "`id`"});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "a b $HOME; * `id`\n");
}

TEST(ChildProcess, ReportsStatusAndKeepsOutputOfAFailedTool) {
    const auto result = runChildProcess("/bin/sh", {"-c", "printf partial; exit 3"});
    EXPECT_TRUE(result.launched);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "partial");
    EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, MissingExecutableIsNotLaunched) {
    const auto result = runChildProcess("/nonexistent/tool", {});
    EXPECT_FALSE(result.launched);
    EXPECT_TRUE(result.output.empty());
}

TEST(ChildProcess, LargeOutputOnBothPipesNeitherStallsNorMixes) {
    // Well past a pipe's buffer on each: an unread standard error would block the tool.
    const auto result = runChildProcess(
        "/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o"});
    // Only standard output is kept: 2,000,000 letters o, with none of the 3,000,000 letters e
    // written to standard error.
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.output.size(), 2000000u);
    EXPECT_EQ(result.output.find_first_not_of('o'), std::string::npos);
}

TEST(ChildProcess, OutputPastTheCapEndsTheRun) {
    ChildProcessOptions options;
    // The tool writes without end, so the run has to be stopped from outside; the output kept is
    // exactly the cap.
    options.maxOutputBytes = 1000;
    const auto result = runChildProcess("/bin/sh", {"-c", "yes"}, options);
    EXPECT_TRUE(result.outputTruncated);
    EXPECT_EQ(result.output.size(), 1000u);
    EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, EnvironmentIsFixed) {
    setenv("QUORVEL_LEAK", "x", 1);
    const auto result = runChildProcess("/usr/bin/env", {});
    unsetenv("QUORVEL_LEAK");
    EXPECT_EQ(result.output.find("QUORVEL_LEAK"), std::string::npos);
    EXPECT_NE(result.output.find("LC_ALL=C"), std::string::npos);
}

struct WatchdogCase {
    const char* name;
    const char* script;
};
void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name; }

// Killed but perhaps not yet reaped by whoever inherited it.
bool isGoneOrZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The name in parentheses may itself hold a parenthesis, so the last one ends it and the state
    // letter sits two further on: in "42 (sh) Z" the parenthesis is at index 6 and the Z at 8.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class ChildProcessWatchdog : public ::testing::TestWithParam<WatchdogCase> {};

// A stuck tool, and one that exits at once but leaves a helper holding the output pipe open: both
// end at the watchdog, with their helpers killed and the output read until then kept.
TEST_P(ChildProcessWatchdog, EndsTheRunAndKillsTheWholeGroup) {
    const test::TempFolder folder;
    const std::string pidFile = folder.file(std::string("helper-") + GetParam().name + ".pid");
    ChildProcessOptions options;
    options.watchdog = 0.2;
    const auto start = std::chrono::steady_clock::now();
    // The shell writes the helper's id before it prints, so the file is filled by the time "early"
    // is captured.
    const auto result = runChildProcess(
        "/bin/sh", {"-c", std::string("sleep 10 & echo $! > ") + pidFile + "; printf early; " + GetParam().script},
        options);
    const double took = secondsSince(start);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.output, "early");
    // The sleeps last 10 seconds, so finishing in under 5 shows that the run did not wait for
    // them.
    EXPECT_LT(took, 5.0);

    std::ifstream in(pidFile);
    pid_t helper = 0;
    ASSERT_TRUE(in >> helper);
    bool gone = false;
    // The helper may take a moment to die, so this looks up to 500 times, 10 ms apart, for about 5
    // seconds.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = isGoneOrZombie(helper);
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildProcessWatchdog,
                         ::testing::Values(WatchdogCase{"stuck", "sleep 10"}, WatchdogCase{"exited", "exit 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::process
