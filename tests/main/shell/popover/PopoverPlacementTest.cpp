/*
 * Checks where popoverPlacement puts a 360 by 140 popover: right edges line up (600 + 22 - 360 =
 * 262), one pixel below the anchor, or above it when the bottom has no room (770 - 140 - 1 = 629),
 * and kept inside the screen.
 */
#include <gtest/gtest.h>

#include "main/shell/popover/PopoverPlacement.h"

namespace quorvel::shell {
namespace {

TEST(PopoverPlacementTest, BelowTheIconInsideTheScreen) {
    const PopoverRect screen{0, 30, 1280, 770};  // a panel at the top
    struct Case {
        const char* what;
        PopoverRect anchor;
        PopoverRect expected;
    } cases[] = {
        {"under an icon mid-panel", {600, 0, 22, 30}, {262, 31, 360, 140}},
        {"kept off the left edge", {10, 0, 22, 30}, {0, 31, 360, 140}},
        {"pointer at the right edge", {1279, 5, 0, 0}, {919, 30, 360, 140}},
        {"icon on a bottom panel: above it", {600, 770, 22, 30}, {262, 629, 360, 140}},
    };
    for (const auto& c : cases) EXPECT_EQ(popoverPlacement(c.anchor, 360, 140, screen), c.expected) << c.what;
}

}  // namespace
}  // namespace quorvel::shell
