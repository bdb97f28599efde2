/*
 * Turns speed samples into points for a graph: scaleMax() picks one top for both series, and
 * points() maps each series against it.
 */
#include "main/shell/popover/SparklineGeometry.h"

#include <algorithm>

namespace quorvel::shell {

double SparklineGeometry::scaleMax(const std::vector<double>& download, const std::vector<double>& upload) {
    double top = kScaleFloor;
    for (const auto* series : {&download, &upload}) {
        for (double sample : *series) {
            if (sample > top) top = sample;  // NaN never compares greater
        }
    }
    return top;
}

std::vector<QPointF> SparklineGeometry::points(const std::vector<double>& samples, double scaleMax, const QRectF& plot) {
    std::vector<QPointF> points;
    const std::size_t n = samples.size();
    if (n < 2) return points;
    points.reserve(n);
    // n samples span n - 1 steps: five across 100 pixels lie 25 apart. A single sample would
    // divide by zero, hence the early return.
    const double step = plot.width() / static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double ratio = samples[i] / scaleMax;
        // A sample of 5000 on a scale of 20000 has share 0.25, a quarter of the plot's height
        // above its bottom.
        const double share = ratio > 0 ? std::min(ratio, 1.0) : 0.0;  // also NaN → 0
        points.emplace_back(plot.left() + static_cast<double>(i) * step, plot.bottom() - share * plot.height());
    }
    return points;
}

}  // namespace quorvel::shell
