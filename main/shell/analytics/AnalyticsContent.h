#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "main/core/AppEntry.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

/// One bar of either analytics chart: its caption and the bytes it stands for.
struct ChartItem {
    std::string label;
    std::int64_t bytes = 0;
    friend bool operator==(const ChartItem&, const ChartItem&) = default;
};

/// What the usage analytics window shows, read from the store in one pass: the four card texts,
/// the applications with the most traffic this month and the daily totals of the last two weeks.
struct AnalyticsContent {
    static constexpr std::size_t kTopAppCount = 6;
    static constexpr int kHistoryDays = 14;

    std::string sessionText = "0 B";
    std::string todayText = "0 B";
    std::string monthText = "0 B";
    std::string blockedText = "0";
    /// The filter enforces rules, so attempts can be blocked: the count is drawn as a warning.
    bool blocking = false;
    /// Name and month bytes of at most six applications, most traffic first; hidden ones left out.
    std::vector<ChartItem> topApps;
    /// "MMM d" and bytes of each of the last 14 local days, oldest first, today last.
    std::vector<ChartItem> days;

    static AnalyticsContent of(const QuorvelStore& store);

    /// The entries of `apps` by month bytes, most first; entries with equal bytes keep the map's
    /// order (by identifier). The analytics chart and the CSV export list applications this way.
    static std::vector<const AppEntry*> byMonthBytes(const std::map<std::string, AppEntry>& apps, bool includeHidden);
    /// "Mar 1" for the day key "2026-03-01": English month abbreviations whatever the locale, so
    /// the chart reads the same everywhere; a text that is no day key is shown as it is.
    static std::string dayLabel(const std::string& dayKey);
};

}  // namespace quorvel::shell
