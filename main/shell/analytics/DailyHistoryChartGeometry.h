#pragma once

#include <QRectF>
#include <QSizeF>
#include <vector>

#include "main/shell/analytics/AnalyticsContent.h"

namespace quorvel::shell {

/// Where the vertical bar chart of the daily totals puts each day, in the widget's coordinates
/// (y downwards): equal slots across the width, bars standing on a base line 22 above the bottom,
/// and a caption under every other day and under the last one.
struct DailyHistoryChartGeometry {
    static constexpr double kBaseline = 22;
    static constexpr double kSideInset = 14;
    static constexpr double kMinBarHeight = 2;
    static constexpr double kBarRadius = 3;
    /// The captions' text boxes end this far above the bottom.
    static constexpr double kLabelBottomInset = 5;

    struct Bar {
        QRectF rect;
        /// A day without traffic is drawn faint.
        bool hasTraffic = false;
        bool showsLabel = false;
        /// The caption is centred on the bar.
        double labelCenterX = 0;
    };

    /// One bar per day, in the order given; nothing for no days.
    static std::vector<Bar> bars(const std::vector<ChartItem>& days, QSizeF bounds);
};

}  // namespace quorvel::shell
