#pragma once

#include <QWidget>
#include <vector>

#include "main/shell/analytics/AnalyticsContent.h"

namespace quorvel::shell {

/// Vertical bars of the daily traffic totals, oldest at the left. Draws whatever days it holds;
/// the owner assigns them on every refresh. Main thread only.
class DailyHistoryChartView final : public QWidget {
    Q_OBJECT
public:
    explicit DailyHistoryChartView(QWidget* parent = nullptr);

    void setDays(std::vector<ChartItem> days);
    const std::vector<ChartItem>& days() const { return days_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ChartItem> days_;
};

}  // namespace quorvel::shell
