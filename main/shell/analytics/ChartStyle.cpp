/*
 * Holds the look shared by the cards and charts: accent shades, translucent colours, font sizes
 * and the chart panel. Callers pass in the palette, the darkness or the device, and nothing is
 * remembered between calls, so a repaint after a theme change picks up new colours.
 */
#include "main/shell/analytics/ChartStyle.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <array>

namespace quorvel::shell {

namespace {

struct Shades {
    QRgb light;
    QRgb dark;
};

Shades shadesOf(AccentColor color) {
    switch (color) {
        case AccentColor::blue: return {0x007AFF, 0x0A84FF};
        case AccentColor::teal: return {0x30B0C7, 0x40C8E0};
        case AccentColor::indigo: return {0x5856D6, 0x5E5CE6};
        case AccentColor::purple: return {0xAF52DE, 0xBF5AF2};
        case AccentColor::orange: return {0xFF9500, 0xFF9F0A};
        case AccentColor::pink: return {0xFF2D55, 0xFF375F};
        case AccentColor::red: return {0xFF3B30, 0xFF453A};
    }
    // Reached only by a value outside the enumeration, which is drawn in blue.
    return {0x007AFF, 0x0A84FF};
}

constexpr std::array<AccentColor, 6> kBarPalette{AccentColor::blue,   AccentColor::teal,   AccentColor::indigo,
                                                 AccentColor::purple, AccentColor::orange, AccentColor::pink};

constexpr double kPanelRadius = 8;

}  // namespace

QColor ChartStyle::accent(AccentColor color, bool isDark) {
    const Shades shades = shadesOf(color);
    // The shades carry no alpha byte; this overload ignores alpha and gives an opaque colour.
    return QColor::fromRgb(isDark ? shades.dark : shades.light);
}

// Index 7 gives 7 % 6 = 1, teal. Red is left out of the bars.
QColor ChartStyle::barColor(std::size_t index, bool isDark) { return accent(kBarPalette[index % kBarPalette.size()], isDark); }

QColor ChartStyle::withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QFont ChartStyle::font(const QFont& base, double points, QFont::Weight weight, const QPaintDevice& device) {
    QFont font = base;
    // At 96 dpi, 12 becomes 9 points, which Qt draws 12 pixels high.
    font.setPointSizeF(points * 72.0 / device.logicalDpiY());
    font.setWeight(weight);
    return font;
}

void ChartStyle::drawPanel(QPainter& painter, QSizeF bounds, const QPalette& palette) {
    const QRectF box(QPointF(0, 0), bounds);
    QPainterPath fill;
    fill.addRoundedRect(box, kPanelRadius, kPanelRadius);
    painter.fillPath(fill, palette.color(QPalette::Base));
    QPainterPath border;
    border.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
    painter.strokePath(border, QPen(withAlpha(palette.color(QPalette::Mid), 0.45), 1));
}

}  // namespace quorvel::shell
