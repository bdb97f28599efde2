/*
 * Paints two sample histories as lines in one translucent rounded box. The setters replace a whole
 * history and ask for a repaint; paintEvent() then derives the scale and the points afresh from
 * both histories, so no geometry is kept between paints. A new peak in one series therefore also
 * rescales the other.
 */
#include "main/shell/popover/SparklineView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "main/shell/popover/SparklineGeometry.h"

namespace quorvel::shell {

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

void drawSeries(QPainter& painter, const std::vector<QPointF>& points, const QRectF& plot, const QColor& color, bool fill) {
    if (points.empty()) return;
    QPainterPath line;
    line.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) line.lineTo(points[i]);
    if (fill) {
        // The fill uses a copy taken down to the plot's bottom corners and closed; the original
        // stays open, so the stroke below follows the samples alone and not the sides or the
        // bottom.
        QPainterPath area = line;
        area.lineTo(plot.right(), plot.bottom());
        area.lineTo(plot.left(), plot.bottom());
        area.closeSubpath();
        // The gradient spans the plot rather than the curve, so the tint at a given height is the
        // same whatever the samples are.
        QLinearGradient gradient(0, plot.top(), 0, plot.bottom());
        gradient.setColorAt(0, withAlpha(color, 0.28));
        gradient.setColorAt(1, withAlpha(color, 0.02));
        painter.fillPath(area, gradient);
    }
    painter.strokePath(line, QPen(withAlpha(color, 0.85), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace

SparklineView::SparklineView(QWidget* parent) : QWidget(parent) {}

void SparklineView::setDownloadSamples(std::vector<double> samples) {
    download_ = std::move(samples);
    update();
}

void SparklineView::setUploadSamples(std::vector<double> samples) {
    upload_ = std::move(samples);
    update();
}

void SparklineView::paintEvent(QPaintEvent*) {
    using G = SparklineGeometry;
    const QSizeF bounds = size();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The box's rounded corners clip everything drawn inside it.
    QPainterPath box;
    box.addRoundedRect(QRectF(QPointF(0, 0), bounds), G::kCornerRadius, G::kCornerRadius);
    painter.setClipPath(box);
    painter.fillPath(box, withAlpha(palette().color(QPalette::Base), 0.45));
    QPainterPath border;
    border.addRoundedRect(QRectF(QPointF(0, 0), bounds).adjusted(0.5, 0.5, -0.5, -0.5), G::kCornerRadius, G::kCornerRadius);
    painter.strokePath(border, QPen(withAlpha(palette().color(QPalette::Mid), 0.35), 0.75));

    // One series with two samples is enough to go on; the other then yields no points and
    // drawSeries() skips it.
    if (!G::hasGraph(download_, upload_)) return;
    const double top = G::scaleMax(download_, upload_);
    const QRectF plot = G::plot(bounds);
    // The palette's window colour decides, so the shades follow the theme in use at each paint.
    const bool isDark = palette().color(QPalette::Window).lightnessF() < 0.5;
    // Download goes first, so its fill does not cover the upload line.
    drawSeries(painter, G::points(download_, top, plot), plot, G::downloadColor(isDark), true);
    drawSeries(painter, G::points(upload_, top, plot), plot, G::uploadColor(isDark), false);
}

}  // namespace quorvel::shell
