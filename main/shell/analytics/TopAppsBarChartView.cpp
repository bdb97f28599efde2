/*
 * Paints the application rows from the rectangles that the geometry computes for the current size.
 * setItems swaps the list and schedules a repaint; paintEvent draws the panel first, then the
 * name, bar and byte count of each row on top of it.
 */
#include "main/shell/analytics/TopAppsBarChartView.h"

#include <QPainter>
#include <QPainterPath>

#include "main/core/ByteFormatter.h"
#include "main/shell/analytics/ChartStyle.h"
#include "main/shell/analytics/TopAppsBarChartGeometry.h"

namespace quorvel::shell {

TopAppsBarChartView::TopAppsBarChartView(QWidget* parent) : QWidget(parent) {}

void TopAppsBarChartView::setItems(std::vector<ChartItem> items) {
    items_ = std::move(items);
    update();
}

void TopAppsBarChartView::paintEvent(QPaintEvent*) {
    using G = TopAppsBarChartGeometry;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ChartStyle::drawPanel(painter, size(), palette());

    const bool dark = ChartStyle::isDark(palette());
    const QFont nameFont = ChartStyle::font(font(), 11.5, QFont::Normal, *this);
    const QFont valueFont = ChartStyle::font(font(), 11, QFont::Medium, *this);
    // Measured with the same font that paints the names, so the shortened text really fits its
    // rectangle.
    const QFontMetricsF nameMetrics(nameFont, this);
    for (const auto& row : G::rows(items_, size())) {
        // Looked up through row.item, not the row's position, since the geometry may have left
        // items out.
        const ChartItem& item = items_[row.item];
        // Names come from whoever named the executable: painted as plain text, shortened to fit.
        painter.setFont(nameFont);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(row.name, Qt::AlignLeft | Qt::AlignVCenter,
                         nameMetrics.elidedText(QString::fromStdString(item.label), Qt::ElideRight, row.name.width()));

        QPainterPath bar;
        bar.addRoundedRect(row.bar, G::kBarRadius, G::kBarRadius);
        painter.fillPath(bar, ChartStyle::withAlpha(ChartStyle::barColor(row.colorIndex, dark), 0.85));

        // Font and pen are set twice per row because name and byte count alternate on one painter.
        painter.setFont(valueFont);
        painter.setPen(ChartStyle::secondaryText(palette()));
        // The box runs from the value's left corner to the widget's right edge and borrows the
        // name's height, which puts both texts on one line.
        painter.drawText(QRectF(row.value, QSizeF(width() - row.value.x(), row.name.height())),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                         QString::fromStdString(ByteFormatter::string(item.bytes)));
    }
}

}  // namespace quorvel::shell
