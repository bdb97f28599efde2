/*
 * Captures the logger's raw bytes through a pipe and compares them whole, so the level prefix, the
 * name and the line ending all count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/log/Logger.h"

namespace quorvel::log {
namespace {

TEST(StderrLogger, WritesOneJournalLinePerMessage) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StderrLogger logger("FilterDataProvider", fds[1]);
    logger.info("Quorvel FilterDataProvider starting...");
    logger.error("Quorvel applySettings failed: line one\nline two");
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    // read returns 0 and ends the loop only once the write end is closed, which is why that comes
    // first.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(out,
              "<6>FilterDataProvider: Quorvel FilterDataProvider starting...\n"
              "<3>FilterDataProvider: Quorvel applySettings failed: line one line two\n");
}

}  // namespace
}  // namespace quorvel::log
