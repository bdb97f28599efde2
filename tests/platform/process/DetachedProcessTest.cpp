/*
 * Starts real shells through startDetached and startWatchable and checks what reaches them and how
 * their end is reported. A detached program answers through an inherited pipe; a watchable one is
 * followed by polling its pidfd, which becomes readable at exit, and then asking collectExit for
 * the status.
 */
#include "platform/process/DetachedProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::process {
namespace {

// Reads until the writers are gone, for at most `seconds`.
std::string readToEnd(int fd, int seconds) {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    while (::poll(&p, 1, seconds * 1000) > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(DetachedProcess, StartsWithTheArgumentsInASessionOfItsOwnAndOurEnvironment) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The write end is handed down on purpose, as the way back.
    ASSERT_EQ(::fcntl(fds[1], F_SETFD, 0), 0);
    ::setenv("QUORVEL_DETACHED_MARK", "kept", 1);
    // The script's first argument is the pipe descriptor. It prints the remaining arguments and
    // the variable, each followed by a bar, then "leader" if field 6 of its stat line, the session
    // id, equals its own pid.
    const char* script =
        "fd=$1; shift; { printf '%s|' \"$@\" \"$QUORVEL_DETACHED_MARK\"; "
        "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leader; } > /dev/fd/$fd";

    EXPECT_TRUE(startDetached("/bin/sh", {"-c", script, "sh", std::to_string(fds[1]), "--quorvel-moved", "a b;$(x)"}));
    ::close(fds[1]);

    // End of file can come only once the write end is closed here too, which is why that happens
    // before reading.
    EXPECT_EQ(readToEnd(fds[0], 10), "--quorvel-moved|a b;$(x)|kept|leader\n");
    ::close(fds[0]);
    ::unsetenv("QUORVEL_DETACHED_MARK");
}

TEST(DetachedProcess, AMissingProgramIsNotStarted) {
    EXPECT_FALSE(startDetached("/nonexistent/quorvel", {}));
    EXPECT_EQ(startWatchable("/nonexistent/quorvel", {}), std::nullopt);
}

TEST(DetachedProcess, AWatchableProgramTellsHowItEnded) {
    // Death by a signal is reported as 128 plus the signal number, so TERM, 15, gives 143.
    for (const auto& [script, status] : std::vector<std::pair<std::string, int>>{
             {"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + 15}}) {
        const auto started = startWatchable("/bin/sh", {"-c", script});
        ASSERT_TRUE(started.has_value()) << script;
        ASSERT_GE(started->pidfd, 0);
        pollfd ended{started->pidfd, POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 10000), 1) << script;
        EXPECT_EQ(collectExit(*started), status) << script;
        ::close(started->pidfd);
    }
    // One still running has no status yet.
    const auto running = startWatchable("/bin/sh", {"-c", "sleep 30; exit 0"});
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(collectExit(*running), std::nullopt);
    ::kill(-running->pid, SIGKILL);  // its session: the shell and its sleep
    // The kill must have taken effect before the status is collected; KILL is 9, so it is 137.
    pollfd ended{running->pidfd, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 10000), 1);
    EXPECT_EQ(collectExit(*running), 128 + SIGKILL);
    ::close(running->pidfd);
}

}  // namespace
}  // namespace quorvel::process
