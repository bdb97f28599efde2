#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstddef>
#include <vector>

#include "main/shell/analytics/AnalyticsContent.h"

namespace quorvel::shell {

/// Where the horizontal bar chart of the top applications puts each row, in the widget's
/// coordinates (y downwards): the name at the left, a bar scaled to the largest count, the byte
/// text at the right.
struct TopAppsBarChartGeometry {
    static constexpr double kMaxRowHeight = 26;
    static constexpr double kTop = 10;
    static constexpr double kBarLeft = 150;
    static constexpr double kBarHeight = 12;
    static constexpr double kBarRadius = 4;
    static constexpr double kMinBarWidth = 4;

    struct Row {
        /// Index into the items the chart was given.
        std::size_t item = 0;
        QRectF name;
        QRectF bar;
        /// Top left corner of the byte text.
        QPointF value;
        /// Which colour of the six-colour bar palette fills the bar.
        std::size_t colorIndex = 0;
    };

    /// The rows drawn for `items`: those with traffic, or all of them when none has any; nothing
    /// for no items. Rows share the height below the top margin, at most 26 each.
    static std::vector<Row> rows(const std::vector<ChartItem>& items, QSizeF bounds);
};

}  // namespace quorvel::shell
