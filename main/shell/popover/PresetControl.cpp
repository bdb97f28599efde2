/*
 * Draws a row of equal segments, one highlighted, and reports clicks on them. The geometry all
 * comes from segmentRect(): painting fills those rectangles and segmentAt() tests the mouse
 * against the same ones, so what is drawn and what is clickable agree. A press emits
 * segmentClicked and leaves selected_ alone; the highlight moves when setSelected() is called.
 */
#include "main/shell/popover/PresetControl.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <algorithm>
#include <QPainter>
#include <QPainterPath>

namespace quorvel::shell {

namespace {
constexpr double kRadius = 5;
}

PresetControl::PresetControl(QStringList titles, QWidget* parent) : QWidget(parent), titles_(std::move(titles)) {
    setAccessibleName("Quick presets");
}

// The index is not checked against the titles: one that matches no segment, such as -1, leaves the
// row without a highlight.
void PresetControl::setSelected(int index) {
    if (index == selected_) return;
    selected_ = index;
    update();
}

// Both edges come from the same rounded-down formula, so neighbours share an edge and the last one
// ends at the full width. Three titles in 100 pixels give edges 0, 33, 66 and 100, hence widths
// 33, 33 and 34. The count is at least 1 to avoid dividing by zero without titles.
QRect PresetControl::segmentRect(int index) const {
    const auto count = std::max<qsizetype>(1, titles_.size());
    const int left = int(index * width() / count);
    const int right = int((index + 1) * width() / count);
    return QRect(left, 0, right - left, height());
}

QSize PresetControl::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& title : titles_) widest = std::max(widest, metrics.horizontalAdvance(title));
    // A little room on either side of the widest title, as much in every segment.
    const int padding = metrics.averageCharWidth();
    return {static_cast<int>(titles_.size()) * (widest + 2 * padding), metrics.height() + padding};
}

int PresetControl::segmentAt(QPoint point) const {
    for (int i = 0; i < titles_.size(); ++i) {
        if (segmentRect(i).contains(point)) return i;
    }
    return -1;
}

void PresetControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    QColor line = colors.color(QPalette::WindowText);
    line.setAlphaF(0.22f);
    // Half a pixel inwards, so the 1-pixel outline covers whole pixels and stays inside the
    // widget.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, kRadius, kRadius);
    painter.fillPath(shape, colors.color(QPalette::Base));

    // The clip gives a highlighted first or last segment the box's rounded corners.
    painter.setClipPath(shape);
    for (int i = 0; i < titles_.size(); ++i) {
        const QRect segment = segmentRect(i);
        const bool isSelected = i == selected_;
        if (isSelected) painter.fillRect(segment, colors.color(QPalette::Highlight));
        // Separators only between two segments that are both unselected.
        if (i > 0 && !isSelected && i - 1 != selected_) {
            painter.setPen(QPen(line, 1));
            painter.drawLine(QPointF(segment.left() + 0.5, 4), QPointF(segment.left() + 0.5, height() - 4));
        }
        painter.setPen(colors.color(isSelected ? QPalette::HighlightedText : QPalette::WindowText));
        painter.drawText(segment, Qt::AlignCenter, titles_[i]);
    }
    // The outline is drawn last, over the highlight, and unclipped: the clip would cut off the
    // outer half of its stroke.
    painter.setClipping(false);
    painter.setPen(QPen(line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

void PresetControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const int index = segmentAt(event->position().toPoint());
    if (index >= 0) emit segmentClicked(index);
}

}  // namespace quorvel::shell
