#include <gtest/gtest.h>

#include <string>

#include "main/shell/status/FlashSequence.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

class FlashSequenceTest : public ::testing::Test {
protected:
    test::VirtualTime time;
    std::string frames;  // R for a red redraw, . for a plain one
    FlashSequence flash{time.makeQueue(), [this] { frames += flash.isFlashingRed() ? 'R' : '.'; }};
};

TEST_F(FlashSequenceTest, SixStepsOfRedAndPlainThenIdle) {
    flash.start();
    EXPECT_EQ(frames, "R");
    time.advance(0.221);  // a hair past each step, clear of rounding
    EXPECT_EQ(frames, "R.");
    time.advance(0.22 * 4);
    EXPECT_EQ(frames, "R.R.R.");
    EXPECT_TRUE(flash.isRunning());
    time.advance(0.22);
    EXPECT_EQ(frames, "R.R.R..");
    EXPECT_FALSE(flash.isRunning());
    EXPECT_FALSE(flash.isFlashingRed());
    time.advance(5);
    EXPECT_EQ(frames, "R.R.R..");
}

TEST_F(FlashSequenceTest, ARunningFlashIsNeitherRestartedNorExtended) {
    flash.start();
    time.advance(0.5);
    flash.start();
    time.advance(0.83);
    EXPECT_EQ(frames, "R.R.R..");
    EXPECT_FALSE(flash.isRunning());
    // Once it has ended, the next blocked attempt flashes again.
    flash.start();
    EXPECT_EQ(frames, "R.R.R..R");
    EXPECT_TRUE(flash.isRunning());
}

}  // namespace
}  // namespace quorvel::shell
