/*
 * Checks the arithmetic that places windows on a small screen, on plain rectangles without opening
 * a window. One area and one frame serve the placing tests, and the room they leave, 851 x 486, is
 * also what the scroll area cases start from.
 */
#include "main/shell/screen/ScreenFit.h"

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

// A 1280 x 800 screen at 150 %: 853 x 533, less a 22-point panel at the top.
const QRect kArea(0, 22, 853, 511);
const QMargins kFrame(1, 24, 1, 1);

// Rectangles are the client's, without the frame, so the topmost y is 22 + 24 = 46 and a width of
// 680 may start no further right than 853 - 1 - 680 = 172. Size is cut before the position is
// settled.
TEST(ScreenFit, AWindowIsNoLargerThanTheAreaWithItsFrameAndLiesWhollyInIt) {
    const struct {
        const char* name;
        QRect client;
        QSize minimum;
        QRect expected;
    } cases[] = {
        {"fits where it is", {100, 100, 400, 300}, {}, {100, 100, 400, 300}},
        {"title bar above the top", {200, 9, 400, 300}, {}, {200, 46, 400, 300}},
        {"right edge past the screen's", {281, 100, 680, 300}, {}, {172, 100, 680, 300}},
        {"left and bottom edges past the screen's", {-50, 400, 300, 200}, {}, {1, 332, 300, 200}},
        {"taller than the area", {100, 30, 480, 547}, {}, {100, 46, 480, 486}},
        {"larger both ways", {300, 300, 1020, 796}, {}, {1, 46, 851, 486}},
        {"its minimum wins: the title bar and left edge stay on the screen", {300, 300, 400, 300}, {900, 600},
         {1, 46, 900, 600}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScreenFit::keep(kArea, kFrame, c.client, c.minimum), c.expected) << c.name;
    EXPECT_EQ(ScreenFit::room(kArea, kFrame), QSize(851, 486));
}

// The height leaves 486 - 301 = 185 spare, an odd number: 93 go above and 92 below.
TEST(ScreenFit, CentresInTheAreaWhatFitsAndKeepsTheTitleBarOfWhatDoesNot) {
    EXPECT_EQ(ScreenFit::centre(kArea, kFrame, {401, 301}), QRect(226, 139, 401, 301));
    EXPECT_EQ(ScreenFit::centre(kArea, kFrame, {1020, 796}), QRect(1, 46, 851, 486));
}

// A bar takes 15 from the other direction, so one can call for the second: 840 + 15 = 855 no
// longer fits in 851.
TEST(ScreenFit, AScrollAreaTakesTheContentsSizeAndBarsOnlyWhereItOverflows) {
    const int bar = 15;
    const struct {
        const char* name;
        QSize content;
        QSize room;
        QSize expected;
    } cases[] = {
        {"fits", {480, 486}, {851, 486}, {480, 486}},
        {"too tall: a bar beside it", {480, 547}, {851, 486}, {495, 486}},
        {"too wide: a bar below it", {1020, 300}, {851, 486}, {851, 315}},
        {"both", {1020, 796}, {851, 486}, {851, 486}},
        {"just too tall, and the bar beside it makes it too wide", {840, 500}, {851, 486}, {851, 486}},
        {"just fits, no bar", {851, 486}, {851, 486}, {851, 486}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScreenFit::scrolling(c.content, c.room, bar), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvel::shell
