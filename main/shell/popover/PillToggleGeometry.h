#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace quorvel::shell {

/// Where the filter switch draws its parts, in the widget's coordinates (y downwards): a pill,
/// blue when on and grey when off, a white knob at the end the switch points to, and the label
/// on the side away from the knob.
struct PillToggleGeometry {
    static constexpr QSizeF kSize{54, 24};
    static constexpr double kFontPoints = 9.5;

    /// The pill: the bounds inset by half a point, rounded at half its height.
    static QRectF pill(QSizeF bounds);
    static double cornerRadius(QSizeF bounds) { return pill(bounds).height() * 0.5; }
    /// The knob: a circle 5 points smaller than the pill is high, 2.5 from the pill's end, one
    /// point nearer the bottom than the top, as the drop shadow under it wants.
    static QRectF knob(QSizeF bounds, bool isOn);
    /// The label's top-left corner for a label of `textSize`.
    static QPointF labelOrigin(QSizeF bounds, bool isOn, QSizeF textSize);

    static QString label(bool isOn) { return isOn ? QStringLiteral("ON") : QStringLiteral("OFF"); }
    static QColor fill(bool isOn) { return isOn ? QColor::fromRgbF(0.11f, 0.52f, 0.99f) : QColor::fromRgbF(0.57f, 0.57f, 0.59f); }
};

}  // namespace quorvel::shell
