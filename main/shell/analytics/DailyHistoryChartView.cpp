/*
 * Paints one rounded bar per entry that the geometry returns, with a caption near the bottom edge
 * for the entries it marks. setDays replaces the data and schedules a repaint; paintEvent then
 * works the whole layout out again from days_ and the current size, so a resize needs no extra
 * bookkeeping.
 */
#include "main/shell/analytics/DailyHistoryChartView.h"

#include <QPainter>
#include <QPainterPath>

#include "main/shell/analytics/ChartStyle.h"
#include "main/shell/analytics/DailyHistoryChartGeometry.h"

namespace quorvel::shell {

DailyHistoryChartView::DailyHistoryChartView(QWidget* parent) : QWidget(parent) {}

void DailyHistoryChartView::setDays(std::vector<ChartItem> days) {
    days_ = std::move(days);
    update();
}

void DailyHistoryChartView::paintEvent(QPaintEvent*) {
    using G = DailyHistoryChartGeometry;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ChartStyle::drawPanel(painter, size(), palette());

    const QColor blue = ChartStyle::accent(AccentColor::blue, ChartStyle::isDark(palette()));
    const QFont labelFont = ChartStyle::font(font(), 9, QFont::Normal, *this);
    const double labelHeight = QFontMetricsF(labelFont, this).height();
    painter.setFont(labelFont);
    painter.setPen(ChartStyle::secondaryText(palette()));
    const auto bars = G::bars(days_, size());
    // The index pairs each bar with its day: the caption of bars[j] is read from days_[j], so both
    // lists must keep the same order.
    for (std::size_t j = 0; j < bars.size(); ++j) {
        const auto& bar = bars[j];
        QPainterPath path;
        path.addRoundedRect(bar.rect, G::kBarRadius, G::kBarRadius);
        painter.fillPath(path, ChartStyle::withAlpha(blue, bar.hasTraffic ? 0.85 : 0.2));
        if (!bar.showsLabel) continue;
        // Wide enough for any caption; centred on the bar like the caption itself.
        const double span = 80;
        // A bar centred at x = 100 gets a box from 60 to 140.
        const QRectF box(bar.labelCenterX - span / 2, height() - G::kLabelBottomInset - labelHeight, span, labelHeight);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextDontClip, QString::fromStdString(days_[j].label));
    }
}

}  // namespace quorvel::shell
