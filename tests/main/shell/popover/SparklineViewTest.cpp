/*
 * Checks the sparkline in two layers: the arithmetic that turns samples into plot points, compared
 * with exact numbers, and the pixels the widget then draws. For the widget, drawn() feeds both
 * series into a view and grabs an image, which hasBlue and hasGreen scan for the download and
 * upload lines. The last test writes a picture sheet to look at and checks only that it was saved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "main/shell/popover/SparklineGeometry.h"
#include "main/shell/popover/SparklineView.h"
#include "tests/main/shell/popover/ViewPictures.h"
#include "tests/main/shell/support/Pictures.h"

namespace quorvel::shell {
namespace {

using G = SparklineGeometry;

// Both series share one scale: the larger of their peaks, but at least 10000, so a peak of 9000
// still gives 10000. NAN is passed over without spoiling the maximum.
TEST(SparklineGeometryTest, ScaleHasAFloorAndFollowsThePeakOfEitherSeries) {
    struct Case {
        const char* what;
        std::vector<double> download, upload;
        double expected;
    } cases[] = {
        {"nothing", {}, {}, 10000},
        {"idle traffic", {0, 500, 9000}, {20}, 10000},
        {"download peak", {0, 40000, 100}, {3000}, 40000},
        {"upload peak", {10}, {0, 0, 75000}, 75000},
        {"undefined samples do not raise it", {NAN, 2000}, {-5}, 10000},
    };
    for (const auto& c : cases) EXPECT_EQ(G::scaleMax(c.download, c.upload), c.expected) << c.what;
}

// The plot lies 4 inside each edge, so y runs from 24 for zero up to 4 for the full scale: 5000 of
// 10000 gives 24 - 20 / 2 = 14. Samples beyond the scale are clamped to its ends, and NAN lies on
// the baseline.
TEST(SparklineGeometryTest, PointsSpanThePlotAndRiseWithTheSample) {
    const QRectF plot = G::plot({108, 28});
    EXPECT_EQ(plot, QRectF(4, 4, 100, 20));
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double sample;
        double expectedY;
    } cases[] = {
        {0, 24}, {5000, 14}, {10000, 4}, {40000, 4}, {-300, 24}, {NAN, 24}, {inf, 4},
    };
    for (const auto& c : cases) {
        const auto points = G::points({c.sample, c.sample}, 10000, plot);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0].y(), c.expectedY) << c.sample;
    }
    // Five samples leave four gaps across a width of 100, so they stand 25 apart.
    const auto points = G::points({0, 1, 2, 3, 4}, 10000, plot);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points.front().x(), 4);
    EXPECT_EQ(points[1].x(), 29);
    EXPECT_EQ(points.back().x(), 104);

    // With a peak of 40000 the peak touches the top and 5000 sits an eighth of the way up.
    const auto peaked = G::points({5000, 40000}, G::scaleMax({5000, 40000}, {}), plot);
    EXPECT_EQ(peaked[0].y(), 24 - 2.5);
    EXPECT_EQ(peaked[1].y(), 4);
}

TEST(SparklineGeometryTest, FewerThanTwoSamplesDrawNoLine) {
    EXPECT_TRUE(G::points({}, 10000, G::plot({100, 30})).empty());
    EXPECT_TRUE(G::points({7000}, 10000, G::plot({100, 30})).empty());
    // Samples are counted per series: one in each is no graph, two in either are enough.
    EXPECT_FALSE(G::hasGraph({1}, {2}));
    EXPECT_TRUE(G::hasGraph({}, {1, 2}));
}

/// Whether any pixel of `image` holds.
bool anyPixel(const QImage& image, const std::function<bool(const QColor&)>& holds) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (holds(image.pixelColor(x, y))) return true;
    return false;
}
// Blue needs a blue channel above 180 and green one below 120, so no pixel counts as both.
bool hasBlue(const QImage& image) {
    return anyPixel(image, [](const QColor& c) { return c.blue() > 180 && c.red() < 80 && c.green() < 160; });
}
bool hasGreen(const QImage& image) {
    return anyPixel(image, [](const QColor& c) { return c.green() > 150 && c.red() < 100 && c.blue() < 120; });
}

// The view is never shown: grab() renders it at the size set here, in a fixed palette.
QImage drawn(std::vector<double> download, std::vector<double> upload) {
    SparklineView view;
    view.setPalette(test::lightPalette());
    view.resize(120, 30);
    view.setDownloadSamples(std::move(download));
    view.setUploadSamples(std::move(upload));
    return view.grab().toImage();
}

TEST(SparklineViewTest, DrawsOnlyTheSeriesThatHaveTwoSamples) {
    const struct {
        const char* what;
        std::vector<double> download, upload;
        bool blue, green;
    } cases[] = {
        {"one sample each: the empty box", {30000}, {30000}, false, false},
        {"upload only", {30000}, {0, 30000, 20000}, false, true},
        {"both", {0, 30000, 20000}, {20000, 5000, 0}, true, true},
    };
    for (const auto& c : cases) {
        const QImage image = drawn(c.download, c.upload);
        EXPECT_EQ(hasBlue(image), c.blue) << c.what;
        EXPECT_EQ(hasGreen(image), c.green) << c.what;
    }
}

TEST(SparklineViewTest, SavesAPicture) {
    const std::vector<double> down{0, 1200, 8000, 42000, 61000, 30000, 18000, 52000, 9000, 4000, 22000, 35000};
    const std::vector<double> up{0, 300, 900, 6000, 12000, 4000, 2500, 9000, 1200, 800, 3000, 7000};
    // pictureSheet sets palette and size and deletes each widget, so the palette argument can go
    // unused. Column 0 gets no samples and shows the empty box.
    const QImage sheet = test::pictureSheet(4, {120, 30}, 3, [&](const QPalette&, int column) {
        auto* view = new SparklineView;
        if (column == 1) {  // idle: stays near the bottom
            view->setDownloadSamples({0, 200, 800, 400, 0, 1500});
            view->setUploadSamples({0, 100, 50, 300, 0, 200});
        } else if (column == 2) {
            view->setDownloadSamples(down);
            view->setUploadSamples(up);
        } else if (column == 3) {  // flat at the floor
            view->setDownloadSamples({10000, 10000, 10000});
            view->setUploadSamples({5000, 5000, 5000});
        }
        return view;
    });
    EXPECT_TRUE(sheet.save(test::picturePath("sparkline.png")));
}

}  // namespace
}  // namespace quorvel::shell
