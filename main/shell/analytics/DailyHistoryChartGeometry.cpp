/*
 * Works out the daily chart's bars without painting anything. Heights are relative to the busiest
 * day, and x positions come from equal slots between the side insets.
 */
#include "main/shell/analytics/DailyHistoryChartGeometry.h"

#include <algorithm>

namespace quorvel::shell {

std::vector<DailyHistoryChartGeometry::Bar> DailyHistoryChartGeometry::bars(const std::vector<ChartItem>& days,
                                                                            QSizeF bounds) {
    if (days.empty()) return {};
    std::int64_t maxBytes = 0;
    for (const auto& day : days) maxBytes = std::max(maxBytes, day.bytes);
    // With no traffic at all this avoids a division by zero.
    if (maxBytes < 2) maxBytes = 1;

    const double w = bounds.width();
    const double h = bounds.height();
    // For 14 days in a width of 588, a slot is (588 - 28) / 14 = 40, a bar 22 and the offset 9, so
    // the first bar starts at 23.
    const double slot = (w - 2 * kSideInset) / static_cast<double>(days.size());
    const double barWidth = std::max(0.55 * slot, 8.0);
    const double offset = (slot - barWidth) * 0.5;
    const double chartHeight = std::max(h - kBaseline - 14, 20.0);

    std::vector<Bar> bars;
    bars.reserve(days.size());
    for (std::size_t j = 0; j < days.size(); ++j) {
        const double x = static_cast<double>(j) * slot + kSideInset + offset;
        const double share = static_cast<double>(days[j].bytes) / static_cast<double>(maxBytes);
        // Quiet days keep a visible stub.
        const double height = std::max(share * chartHeight, kMinBarHeight);
        bars.push_back(Bar{
            .rect = QRectF(x, h - kBaseline - height, barWidth, height),
            .hasTraffic = days[j].bytes > 0,
            .showsLabel = j % 2 == 0 || j + 1 == days.size(),
            .labelCenterX = x + barWidth * 0.5,
        });
    }
    return bars;
}

}  // namespace quorvel::shell
