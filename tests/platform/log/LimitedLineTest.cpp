#include <gtest/gtest.h>

#include "platform/log/LimitedLine.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::log {
namespace {

using Lines = std::vector<std::string>;

TEST(LimitedLine, AFloodCostsOneLineASecondAndKeepsItsCount) {
    test::VirtualTime time;
    CapturingLogger logger;
    LimitedLine line(logger, time.makeQueue(), Level::error, "more refused");

    for (int i = 1; i <= 5; ++i) line.write("refused " + std::to_string(i));
    time.drain();
    EXPECT_EQ(logger.messages(), Lines{"refused 1"});
    time.advance(1.0);
    EXPECT_EQ(logger.messages(), (Lines{"refused 1", "refused 5 (3 more refused)"}));

    // A lone line held back is written as it is; after a quiet second the next goes out at once.
    line.write("refused 6");
    time.advance(1.0);
    EXPECT_EQ(logger.messages().back(), "refused 6");
    time.advance(1.0);
    line.write("refused 7");
    EXPECT_EQ(logger.messages(), (Lines{"refused 1", "refused 5 (3 more refused)", "refused 6", "refused 7"}));
    EXPECT_EQ(logger.lines().back().level, Level::error);
}

}  // namespace
}  // namespace quorvel::log
