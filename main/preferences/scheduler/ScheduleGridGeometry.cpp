/*
 * Converts weekday and slot numbers to pixels for drawing, and points back to cells or blocks for
 * the mouse. Both directions share one column width and one slot height, each held above zero
 * because cellAt divides by them. Hit tests reuse the drawn rectangle.
 */
#include "main/preferences/scheduler/ScheduleGridGeometry.h"

#include <algorithm>
#include <cmath>

namespace quorvel::preferences {

namespace {
constexpr std::int64_t kLastSlot = ScheduledActivation::slotsPerDay - 1;
}

double ScheduleGridGeometry::columnWidth() const { return std::max((width_ - timeAxisWidth_) / 7.0, 1.0); }

double ScheduleGridGeometry::slotHeight() const {
    return std::max(height_ / static_cast<double>(ScheduledActivation::slotsPerDay), 1e-3);
}

QRectF ScheduleGridGeometry::rectFor(const ScheduledActivation& activation) const {
    const double c = columnWidth();
    return {columnX(activation.weekday) + 1, slotY(activation.startSlot), std::max(c - 2, kMinBlockWidth),
            std::max(static_cast<double>(activation.durationSlots()) * slotHeight(), kMinBlockHeight)};
}

std::optional<GridCell> ScheduleGridGeometry::cellAt(QPointF point) const {
    // The negated test also refuses a NaN x, which a plain less-than would let through.
    if (!(point.x() >= timeAxisWidth_) || !std::isfinite(point.y())) return std::nullopt;
    const auto column = static_cast<std::int64_t>(std::min((point.x() - timeAxisWidth_) / columnWidth(), 1e6));
    // Bounded before the cast, since a double too large for the integer is undefined. At height
    // 576 a slot is 2 pixels: y 25 gives row 12, y 600 gives 300, held to 287.
    const auto row = static_cast<std::int64_t>(std::clamp(point.y() / slotHeight(), -1.0, 1e6));
    return GridCell{std::clamp<std::int64_t>(column, 0, 6), std::clamp<std::int64_t>(row, 0, kLastSlot)};
}

std::optional<std::size_t> ScheduleGridGeometry::blockAt(QPointF point,
                                                         const std::vector<ScheduledActivation>& schedules) const {
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        if (isOnGrid(schedules[i]) && rectFor(schedules[i]).contains(point)) return i;
    }
    return std::nullopt;
}

bool isOnGrid(const ScheduledActivation& activation) { return activation.weekday >= 0 && activation.weekday <= 6; }

bool overlaps(const ScheduledActivation& a, const ScheduledActivation& b) {
    // Ends are exclusive, so slots 10 to 12 and 12 to 14 only touch.
    return a.weekday == b.weekday && a.startSlot < b.endSlot && b.startSlot < a.endSlot;
}

}  // namespace quorvel::preferences
