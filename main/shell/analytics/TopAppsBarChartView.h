#pragma once

#include <QWidget>
#include <vector>

#include "main/shell/analytics/AnalyticsContent.h"

namespace quorvel::shell {

/// Horizontal bars of the applications with the most traffic this month. Draws whatever items
/// it holds; the owner assigns them on every refresh. Main thread only.
class TopAppsBarChartView final : public QWidget {
    Q_OBJECT
public:
    explicit TopAppsBarChartView(QWidget* parent = nullptr);

    void setItems(std::vector<ChartItem> items);
    const std::vector<ChartItem>& items() const { return items_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ChartItem> items_;
};

}  // namespace quorvel::shell
