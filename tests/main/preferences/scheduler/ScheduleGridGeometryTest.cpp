/*
 * Checks the mapping between slots of the week and points of the view in both directions:
 * activation to rectangle, point to cell and point to block. The left 56 points hold the time
 * axis; the rest of the width is shared by seven columns and the height by 288 slots. The expected
 * values are worked out from the same sizes as the grid under test, so those must change together.
 */
#include <gtest/gtest.h>

#include "main/preferences/scheduler/ScheduleGridGeometry.h"
#include "tests/main/preferences/scheduler/ScheduleFixtures.h"

namespace quorvel::preferences {
namespace {

using test::window;

// 678 x 344: columns of 622 / 7 points, slots of 344 / 288 points.
const ScheduleGridGeometry kGrid(678, 344);
// The axis accounts for the difference: 678 - 56 = 622.
constexpr double kColumn = 622.0 / 7;
constexpr double kSlot = 344.0 / 288;

TEST(ScheduleGridGeometryTest, BlocksSitInTheirColumnAndRowsWithAMinimumSize) {
    // A block is inset one point on each side, so Monday starts at 56 + 1 = 57. One slot is about
    // 1.19 points, too thin to see or hit, and is raised to 8.
    const struct {
        const char* what;
        ScheduledActivation activation;
        QRectF expected;
    } cases[] = {
        {"Monday 9:00-10:00", window(0, 108, 120), {57, 108 * kSlot, kColumn - 2, 12 * kSlot}},
        {"Sunday to midnight", window(6, 276, 288), {56 + 6 * kColumn + 1, 276 * kSlot, kColumn - 2, 12 * kSlot}},
        {"one slot is 8 high", window(2, 0, 1), {56 + 2 * kColumn + 1, 0, kColumn - 2, 8}},
    };
    for (const auto& c : cases) {
        const QRectF r = kGrid.rectFor(c.activation);
        EXPECT_DOUBLE_EQ(r.x(), c.expected.x()) << c.what;
        EXPECT_DOUBLE_EQ(r.y(), c.expected.y()) << c.what;
        EXPECT_DOUBLE_EQ(r.width(), c.expected.width()) << c.what;
        EXPECT_DOUBLE_EQ(r.height(), c.expected.height()) << c.what;
    }
}

TEST(ScheduleGridGeometryTest, CellsUnderPointsClampToTheGridAndStopAtTheTimeAxis) {
    // Left of x = 56 there is no cell; elsewhere points clamp to the nearest one. For y = 10, 10 /
    // 1.19 is about 8.4, which gives slot 8.
    const struct {
        const char* what;
        QPointF point;
        std::optional<GridCell> expected;
    } cases[] = {
        {"time axis", {55.9, 100}, std::nullopt},
        {"first cell", {56, 0}, GridCell{0, 0}},
        {"Monday 9:00", {60, 108 * kSlot + 0.1}, GridCell{0, 108}},
        {"last row of Wednesday", {56 + 2.5 * kColumn, 343.9}, GridCell{2, 287}},
        {"below the grid", {56 + 2.5 * kColumn, 900}, GridCell{2, 287}},
        {"above the grid", {56 + 2.5 * kColumn, -40}, GridCell{2, 0}},
        {"right of Sunday", {2000, 10}, GridCell{6, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(kGrid.cellAt(c.point), c.expected) << c.what;
}

TEST(ScheduleGridGeometryTest, HitsTheFirstBlockInListOrderAndNeverOneOffTheWeek) {
    const std::vector<ScheduledActivation> list{window(7, 0, 288), window(-1, 0, 288), window(0, 100, 130),
                                                window(0, 100, 110)};
    // Both Monday blocks cover slot 105. The index counts the whole list, including the two
    // entries off the week.
    EXPECT_EQ(kGrid.blockAt({80, 105 * kSlot}, list), 2u);
    EXPECT_EQ(kGrid.blockAt({80, 200 * kSlot}, list), std::nullopt);
    // A weekday 7 block would land just right of Sunday; nothing is hit there.
    EXPECT_EQ(kGrid.blockAt({56 + 7 * kColumn + 5, 50}, list), std::nullopt);
    EXPECT_EQ(kGrid.blockAt({30, 105 * kSlot}, list), std::nullopt);
}

TEST(ScheduleGridGeometryTest, AGridWithoutSizeStillMapsPoints) {
    const ScheduleGridGeometry empty(0, 0);
    EXPECT_GT(empty.columnWidth(), 0);
    EXPECT_GT(empty.slotHeight(), 0);
    // x = 60 is 4 points into the grid and gives column 4, while the row is clamped to the last
    // slot.
    EXPECT_EQ(empty.cellAt({60, 5}), (GridCell{4, 287}));
}

}  // namespace
}  // namespace quorvel::preferences
