#include "main/shell/popover/PillToggleGeometry.h"

namespace quorvel::shell {

QRectF PillToggleGeometry::pill(QSizeF bounds) { return QRectF(QPointF(0, 0), bounds).adjusted(0.5, 0.5, -0.5, -0.5); }

QRectF PillToggleGeometry::knob(QSizeF bounds, bool isOn) {
    const QRectF r = pill(bounds);
    const double d = r.height() - 5;
    const double x = isOn ? r.width() - d - 2.5 : 2.5;
    // 2.5 above the bottom edge of the bounds, measured the way a y-up drawing would.
    return {x, bounds.height() - 2.5 - d, d, d};
}

QPointF PillToggleGeometry::labelOrigin(QSizeF bounds, bool isOn, QSizeF textSize) {
    const QRectF r = pill(bounds);
    const double x = isOn ? 8.5 : r.width() - textSize.width() - 6.5;
    const double yUp = 0.5 + (r.height() - textSize.height()) * 0.5;
    return {x, bounds.height() - yUp - textSize.height()};
}

}  // namespace quorvel::shell
