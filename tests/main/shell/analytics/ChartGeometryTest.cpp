/*
 * Checks the layout arithmetic of the two charts without creating a widget: items and a size go
 * in, rectangles, label positions and colour indexes come out. The tables cover scaling to the
 * largest value and the floors that keep tiny values and tiny charts visible. The expected numbers
 * follow from fixed margins, so a changed margin shifts many of them together.
 */
#include <gtest/gtest.h>

#include "main/shell/analytics/DailyHistoryChartGeometry.h"
#include "main/shell/analytics/TopAppsBarChartGeometry.h"

namespace quorvel::shell {
namespace {

using Top = TopAppsBarChartGeometry;
using Daily = DailyHistoryChartGeometry;

// Reduces the rows to their bar widths. The height stays at 175 because the cases using this vary
// only the width and the items.
std::vector<double> barWidths(const std::vector<ChartItem>& items, double width) {
    std::vector<double> widths;
    for (const auto& row : Top::rows(items, {width, 175})) widths.push_back(row.bar.width());
    return widths;
}

// At width 620 the track is 380 long, so 2500 of 5000 gives 190 and 500 of 5000 gives 38. One byte
// of 5000 would give 0.076 and is raised to 4. Zero rows are dropped only while some other row has
// traffic.
TEST(TopAppsBarChartGeometryTest, BarsScaleToTheLargestRowWithAMinimumWidth) {
    const struct {
        const char* what;
        std::vector<ChartItem> items;
        double width;
        std::vector<double> expected;
    } cases[] = {
        {"largest fills the track", {{"F", 5000}, {"B", 2500}}, 620, {380, 190}},
        {"zero rows are left out", {{"F", 5000}, {"Z", 0}, {"B", 500}}, 620, {380, 38}},
        {"a sliver keeps 4 points", {{"F", 5000}, {"T", 1}}, 620, {380, 4}},
        {"all zero: every row, at 4 points", {{"A", 0}, {"B", 0}, {"C", 0}}, 620, {4, 4, 4}},
        {"a narrow chart keeps a 40-point track", {{"F", 10}, {"B", 5}}, 200, {40, 20}},
        {"nothing", {}, 620, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(barWidths(c.items, c.width), c.expected) << c.what;
}

TEST(TopAppsBarChartGeometryTest, RowsAreAtMost26HighAndShareTheHeightWhenMany) {
    const auto one = Top::rows({{"only", 7}}, {620, 175});
    ASSERT_EQ(one.size(), 1u);
    // The name starts at 10 + 3 = 13 from the top. The bar runs from 150 to 530, and the value's
    // text begins 16 further right, at 546.
    EXPECT_EQ(one[0].name, QRectF(12, 13, 130, 18));
    EXPECT_EQ(one[0].bar, QRectF(150, 15, 380, 12));
    EXPECT_EQ(one[0].value, QPointF(546, 13));

    // Six rows still get the full 26 each: 159 / 6 is 26.5, above the limit.
    const auto six = Top::rows(std::vector<ChartItem>(6, {"x", 1}), {620, 175});
    EXPECT_EQ(six[5].name.top(), 5 * 26 + 10 + 3);

    // (175 - 16) / 8 is below 26: the rows shrink to fit, and the palette starts over at the seventh.
    std::vector<ChartItem> eight;
    for (int i = 0; i < 8; ++i) eight.push_back({"app" + std::to_string(i), 100 - i});
    const auto rows = Top::rows(eight, {620, 175});
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_DOUBLE_EQ(rows[7].name.top(), 7 * 19.875 + 10 + 3);
    EXPECT_EQ(rows[5].colorIndex, 5u);
    EXPECT_EQ(rows[6].colorIndex, 0u);
    EXPECT_EQ(rows[7].colorIndex, 1u);
    EXPECT_EQ(rows[7].item, 7u);
}

TEST(DailyHistoryChartGeometryTest, BarsStandOnTheBaseLineScaledToTheBusiestDay) {
    std::vector<ChartItem> days(14, {"d", 0});
    days[3].bytes = 1000;
    days[4].bytes = 500;
    days[5].bytes = 1;
    const auto bars = Daily::bars(days, {620, 120});
    ASSERT_EQ(bars.size(), 14u);
    // 592 is the width of 620 less a margin of 14 on either side, shared by the 14 days.
    const double slot = 592.0 / 14;
    const double barWidth = 0.55 * slot;
    // Height 84 (120 - 22 - 14) for the busiest day, standing on y = 98.
    EXPECT_EQ(bars[3].rect, QRectF(3 * slot + 14 + (slot - barWidth) / 2, 14, barWidth, 84));
    // Half the busiest day's bytes gives half of 84, and the bar's bottom stays on the base line.
    EXPECT_EQ(bars[4].rect.height(), 42);
    EXPECT_EQ(bars[4].rect.bottom(), 98);
    // A quiet day and a day of one byte both get the 2-point stub; only the latter is drawn solid.
    EXPECT_EQ(bars[0].rect.height(), 2);
    EXPECT_FALSE(bars[0].hasTraffic);
    EXPECT_EQ(bars[5].rect.height(), 2);
    EXPECT_TRUE(bars[5].hasTraffic);

    // Every second day is labelled, counted from the first, and the last day as well although its
    // index 13 is odd.
    std::vector<std::size_t> labelled;
    for (std::size_t j = 0; j < bars.size(); ++j) {
        if (bars[j].showsLabel) labelled.push_back(j);
        EXPECT_DOUBLE_EQ(bars[j].labelCenterX, bars[j].rect.center().x()) << j;
    }
    EXPECT_EQ(labelled, (std::vector<std::size_t>{0, 2, 4, 6, 8, 10, 12, 13}));
}

TEST(DailyHistoryChartGeometryTest, SmallCasesKeepTheirFloors) {
    // In the low chart 30 - 22 - 14 is negative, so the height becomes 20; the base line lies at
    // 30 - 22 = 8 and the bar's top at 8 - 20 = -12. In the narrow one each slot is 1 wide, so the
    // 8-point bars overlap. A single day has a slot of 592 and a bar of 0.55 * 592 = 325.6.
    const struct {
        const char* what;
        std::vector<ChartItem> days;
        QSizeF bounds;
        std::vector<QRectF> expected;
    } cases[] = {
        {"no days", {}, {620, 120}, {}},
        // Below 2 bytes the scale is 1 byte, so a single byte fills the chart.
        {"one day of one byte", {{"d", 1}}, {620, 120}, {QRectF(147.2, 14, 325.6, 84)}},
        {"one empty day", {{"d", 0}}, {620, 120}, {QRectF(147.2, 96, 325.6, 2)}},
        {"a low chart keeps 20 points of height", {{"d", 5}}, {620, 30}, {QRectF(147.2, -12, 325.6, 20)}},
        {"narrow slots keep 8-point bars",
         {{"a", 1}, {"b", 1}},
         {30, 120},
         {QRectF(14 + (1 - 8) / 2.0, 14, 8, 84), QRectF(15 + (1 - 8) / 2.0, 14, 8, 84)}},
    };
    // Comparing whole vectors also checks the number of bars, so no days must give no bars.
    for (const auto& c : cases) {
        std::vector<QRectF> rects;
        for (const auto& bar : Daily::bars(c.days, c.bounds)) rects.push_back(bar.rect);
        EXPECT_EQ(rects, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quorvel::shell
