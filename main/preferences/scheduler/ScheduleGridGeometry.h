#pragma once

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <optional>
#include <vector>

#include "main/core/ScheduledActivation.h"

namespace quorvel::preferences {

/// One five-minute cell of the week: weekday 0 = Monday ... 6 = Sunday, slot 0 ... 287.
struct GridCell {
    std::int64_t weekday = 0;
    std::int64_t slot = 0;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};

/// Where things are on a week grid of `width` x `height` pixels: a time axis on the left, then
/// seven day columns, each 288 five-minute rows high. Pixels grow rightwards and downwards.
class ScheduleGridGeometry {
public:
    /// The time axis as drawn beside 12-pixel text; it grows with the text of its labels.
    static constexpr double kTimeAxisWidth = 56;
    /// How close to a block's top or bottom edge a press grabs the edge rather than the block.
    static constexpr double kEdgeGrab = 6;
    static constexpr double kMinBlockHeight = 8;
    static constexpr double kMinBlockWidth = 10;

    ScheduleGridGeometry(double width, double height, double timeAxisWidth = kTimeAxisWidth)
        : width_(width), height_(height), timeAxisWidth_(timeAxisWidth) {}

    double width() const { return width_; }
    double timeAxisWidth() const { return timeAxisWidth_; }
    double height() const { return height_; }
    /// Never below one pixel, so a grid that has not had its first real size yet maps sanely.
    double columnWidth() const;
    double slotHeight() const;
    double columnX(std::int64_t weekday) const { return timeAxisWidth_ + static_cast<double>(weekday) * columnWidth(); }
    double slotY(std::int64_t slot) const { return static_cast<double>(slot) * slotHeight(); }

    /// The block drawn for an activation: a pixel in from its column's left edge, at least 8 high
    /// so a single slot stays visible and can be grabbed.
    QRectF rectFor(const ScheduledActivation& activation) const;

    /// The cell under a point; none on the time axis. Points beside or below the grid give the
    /// nearest cell.
    std::optional<GridCell> cellAt(QPointF point) const;

    /// The first activation, in list order, whose block holds the point. Activations on no
    /// weekday of the grid (a damaged file may hold them) are never hit.
    std::optional<std::size_t> blockAt(QPointF point, const std::vector<ScheduledActivation>& schedules) const;

private:
    double width_;
    double height_;
    double timeAxisWidth_;
};

/// Whether an activation lies on one of the grid's seven days.
bool isOnGrid(const ScheduledActivation& activation);

/// Two windows overlap when they share a weekday and each starts before the other ends.
bool overlaps(const ScheduledActivation& a, const ScheduledActivation& b);

}  // namespace quorvel::preferences
