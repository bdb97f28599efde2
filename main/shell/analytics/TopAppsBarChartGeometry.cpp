/*
 * Lays the chart out in three passes: pick the indices to show, find the largest count among them,
 * then build one row per index. Each row keeps its index into the caller's list, because skipped
 * items make row positions and item positions differ.
 */
#include "main/shell/analytics/TopAppsBarChartGeometry.h"

#include <algorithm>

namespace quorvel::shell {

std::vector<TopAppsBarChartGeometry::Row> TopAppsBarChartGeometry::rows(const std::vector<ChartItem>& items,
                                                                        QSizeF bounds) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].bytes > 0) shown.push_back(i);
    }
    if (shown.empty()) {
        for (std::size_t i = 0; i < items.size(); ++i) shown.push_back(i);
    }
    if (shown.empty()) return {};

    std::int64_t maxBytes = 0;
    for (const std::size_t i : shown) maxBytes = std::max(maxBytes, items[i].bytes);
    // With no traffic at all the division below would be 0/0; a divisor of 1 gives each row a
    // share of 0 and the minimum bar width.
    if (maxBytes <= 0) maxBytes = 1;

    const double w = bounds.width();
    const double rowHeight = std::min((bounds.height() - 16) / static_cast<double>(shown.size()), kMaxRowHeight);
    // At width 500 the track is 260: the longest bar ends at 410, before the byte text at 426.
    const double track = std::max(w - 240, 40.0);

    std::vector<Row> rows;
    rows.reserve(shown.size());
    for (std::size_t r = 0; r < shown.size(); ++r) {
        const ChartItem& item = items[shown[r]];
        const double y = static_cast<double>(r) * rowHeight + kTop;
        const double share = static_cast<double>(item.bytes) / static_cast<double>(maxBytes);
        const double barWidth = std::max(share * track, kMinBarWidth);
        rows.push_back(Row{
            .item = shown[r],
            .name = QRectF(12, y + 3, 130, 18),
            .bar = QRectF(kBarLeft, y + 5, barWidth, kBarHeight),
            .value = QPointF(w - 74, y + 3),
            .colorIndex = r % 6,
        });
    }
    return rows;
}

}  // namespace quorvel::shell
