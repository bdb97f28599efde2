#include "main/shell/popover/PillToggleGeometry.h"

namespace quorvel::shell {

QRectF PillToggleGeometry::pill(QSizeF bounds) { return QRectF(QPointF(0, 0), bounds).adjusted(0.5, 0.5, -0.5, -0.5); }

namespace {
/// The insets are drawn for the switch's own height; a larger switch has them larger.
double unit(QSizeF bounds) { return bounds.height() / PillToggleGeometry::kSize.height(); }
}  // namespace

QRectF PillToggleGeometry::knob(QSizeF bounds, bool isOn) {
    const QRectF r = pill(bounds);
    const double k = unit(bounds);
    const double d = r.height() - 5 * k;
    const double x = isOn ? r.width() - d - 2.5 * k : 2.5 * k;
    // 2.5 above the bottom edge of the bounds, measured the way a y-up drawing would.
    return {x, bounds.height() - 2.5 * k - d, d, d};
}

QPointF PillToggleGeometry::labelOrigin(QSizeF bounds, bool isOn, QSizeF textSize) {
    const QRectF r = pill(bounds);
    const double k = unit(bounds);
    const double x = isOn ? 8.5 * k : r.width() - textSize.width() - 6.5 * k;
    const double yUp = 0.5 + (r.height() - textSize.height()) * 0.5;
    return {x, bounds.height() - yUp - textSize.height()};
}

}  // namespace quorvel::shell
