#pragma once

#include <QObject>
#include <memory>

#include "main/core/NotificationCenter.h"
#include "main/shell/analytics/UsageExport.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FileWriter.h"

class QLabel;
class QWidget;

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

class DailyHistoryChartView;
class UsageCard;
class TopAppsBarChartView;

/// The usage analytics window: four cards (this session, today, this month, blocked attempts),
/// the applications with the most traffic this month, the daily totals of the last 14 days, and
/// buttons to clear the statistics or export them. Made once and kept; closing the window hides
/// it. It follows the store's announcements from creation on, shown or not. Main thread only.
class AnalyticsWindowController final : public QObject {
    Q_OBJECT
public:
    /// `clock` dates the JSON export; `writer` writes the exports.
    AnalyticsWindowController(QuorvelStore& store, NotificationCenter& center, const dispatch::Clock& clock,
                              files::FileWriter& writer = files::RealFileWriter::shared());
    ~AnalyticsWindowController() override;
    AnalyticsWindowController(const AnalyticsWindowController&) = delete;
    AnalyticsWindowController& operator=(const AnalyticsWindowController&) = delete;

    /// Refreshes, then shows the window in front with the keyboard in it.
    void show();
    /// Reads the cards' and charts' values from the store again.
    void refresh();
    /// Asks for confirmation (a window-modal alert) before clearing every usage counter.
    void clearStatisticsClicked();
    /// Ask for a destination (a window-modal save dialog) and write the export there; a failed
    /// write is reported in a window-modal alert with the system's reason.
    void exportCSV() { exportDocument(ExportFormat::csv); }
    void exportJSON() { exportDocument(ExportFormat::json); }

    QWidget& window() { return *window_; }
    const QLabel& sessionCardVal() const { return *sessionCardVal_; }
    const QLabel& todayCardVal() const { return *todayCardVal_; }
    const QLabel& monthCardVal() const { return *monthCardVal_; }
    const QLabel& blockedCardVal() const { return *blockedCardVal_; }
    const TopAppsBarChartView& topAppsChart() const { return *topAppsChart_; }
    const DailyHistoryChartView& dailyChart() const { return *dailyChart_; }

private:
    void buildWindow();
    void exportDocument(ExportFormat format);
    void showExportFailure(const std::string& error);

    QuorvelStore& store_;
    NotificationCenter& center_;
    const dispatch::Clock& clock_;
    files::FileWriter& writer_;
    std::unique_ptr<QWidget> window_;
    QLabel* sessionCardVal_ = nullptr;
    QLabel* todayCardVal_ = nullptr;
    QLabel* monthCardVal_ = nullptr;
    QLabel* blockedCardVal_ = nullptr;
    UsageCard* blockedCard_ = nullptr;
    TopAppsBarChartView* topAppsChart_ = nullptr;
    DailyHistoryChartView* dailyChart_ = nullptr;
    NotificationCenter::Token appsToken_;
    NotificationCenter::Token stateToken_;
};

}  // namespace quorvel::shell
