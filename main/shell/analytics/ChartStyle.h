#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QSizeF>
#include <cstddef>

class QPainter;
class QPaintDevice;

namespace quorvel::shell {

/// The named accent colours of the analytics window, each in a light and a dark shade.
enum class AccentColor { blue, teal, indigo, purple, orange, pink, red };

/// Colours, fonts and the panel shared by the analytics window's cards and charts.
struct ChartStyle {
    static bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }
    static QColor accent(AccentColor color, bool isDark);
    /// The bar colours of the top applications, repeated every six bars.
    static QColor barColor(std::size_t index, bool isDark);
    static QColor withAlpha(QColor color, double alpha);
    /// Secondary text: the palette's text colour, half strength.
    static QColor secondaryText(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.55); }

    /// `base` at `points` of the drawing's design (one point per device-independent pixel on
    /// `device`), with `weight`. Counters use it too: the desktop's usual faces (DejaVu Sans, Noto
    /// Sans) draw digits of equal width, so columns of numbers line up without a monospaced face.
    static QFont font(const QFont& base, double points, QFont::Weight weight, const QPaintDevice& device);

    /// The rounded panel behind a chart: the base colour, with a faint border.
    static void drawPanel(QPainter& painter, QSizeF bounds, const QPalette& palette);
};

}  // namespace quorvel::shell
