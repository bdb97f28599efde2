#include "platform/process/DetachedProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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
    const char* script =
        "fd=$1; shift; { printf '%s|' \"$@\" \"$QUORVEL_DETACHED_MARK\"; "
        "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leader; } > /dev/fd/$fd";

    EXPECT_TRUE(startDetached("/bin/sh", {"-c", script, "sh", std::to_string(fds[1]), "--quorvel-moved", "a b;$(x)"}));
    ::close(fds[1]);

    EXPECT_EQ(readToEnd(fds[0], 10), "--quorvel-moved|a b;$(x)|kept|leader\n");
    ::close(fds[0]);
    ::unsetenv("QUORVEL_DETACHED_MARK");
}

TEST(DetachedProcess, AMissingProgramIsNotStarted) { EXPECT_FALSE(startDetached("/nonexistent/quorvel", {})); }

}  // namespace
}  // namespace quorvel::process
