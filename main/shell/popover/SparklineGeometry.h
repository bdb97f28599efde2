#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <vector>

namespace quorvel::shell {

/// The sparkline's rules, in the widget's coordinates (y downwards): a rounded box, and inside it
/// the download speed (blue, filled) and the upload speed (green, on top), both on one scale with
/// a floor of 10 kB/s so idle traffic stays near the bottom instead of filling the graph.
struct SparklineGeometry {
    static constexpr double kCornerRadius = 5;
    static constexpr double kInset = 4;
    static constexpr double kScaleFloor = 10000;

    /// The top of the scale: the largest sample of either series, at least the floor.
    static double scaleMax(const std::vector<double>& download, const std::vector<double>& upload);
    static QRectF plot(QSizeF bounds) { return QRectF(QPointF(0, 0), bounds).adjusted(kInset, kInset, -kInset, -kInset); }
    /// One point per sample, oldest at the left edge of `plot` and newest at the right. A sample's
    /// share of `scaleMax` is kept within 0...1; a negative or undefined share counts as 0. Empty
    /// for fewer than two samples.
    static std::vector<QPointF> points(const std::vector<double>& samples, double scaleMax, const QRectF& plot);
    /// Whether anything but the empty box shows.
    static bool hasGraph(const std::vector<double>& download, const std::vector<double>& upload) {
        return download.size() >= 2 || upload.size() >= 2;
    }

    /// The system blue and green, in their dark-mode shades on a dark palette.
    static QColor downloadColor(bool isDark) { return isDark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF); }
    static QColor uploadColor(bool isDark) { return isDark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59); }
};

}  // namespace quorvel::shell
