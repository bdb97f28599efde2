/*
 * Turns the store's counters into texts and chart items ready to draw. `of` formats the totals,
 * ranks the visible applications with `byMonthBytes`, then looks up each of the last days in the
 * history and captions it with `dayLabel`. The result holds its own strings and numbers, so a
 * later change in the store does not touch it.
 */
#include "main/shell/analytics/AnalyticsContent.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "main/core/ByteFormatter.h"
#include "main/core/QuorvelStore.h"

namespace quorvel::shell {

namespace {

constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Succeeds only when all `length` characters are digits of the number, so "1x" fails. The caller
// must make sure that the range lies inside `text`.
bool parseNumber(const std::string& text, std::size_t from, std::size_t length, int& out) {
    const char* first = text.data() + from;
    const auto [end, error] = std::from_chars(first, first + length, out);
    return error == std::errc() && end == first + length;
}

}  // namespace

std::vector<const AppEntry*> AnalyticsContent::byMonthBytes(const std::map<std::string, AppEntry>& apps,
                                                            bool includeHidden) {
    // These point into `apps`, so the list must not outlive the map or its entries.
    std::vector<const AppEntry*> entries;
    entries.reserve(apps.size());
    for (const auto& [id, entry] : apps) {
        if (includeHidden || !entry.isHidden) entries.push_back(&entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AppEntry* a, const AppEntry* b) { return a->monthBytes > b->monthBytes; });
    return entries;
}

std::string AnalyticsContent::dayLabel(const std::string& dayKey) {
    int month = 0;
    int day = 0;
    // The length is tested first, which keeps the indexes and both number ranges inside the text.
    // A minus sign would parse, and the lower bounds turn it away.
    if (dayKey.size() != 10 || dayKey[4] != '-' || dayKey[7] != '-' || !parseNumber(dayKey, 5, 2, month) ||
        !parseNumber(dayKey, 8, 2, day) || month < 1 || month > 12 || day < 1) {
        return dayKey;
    }
    return std::string(kMonths[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(day);
}

AnalyticsContent AnalyticsContent::of(const QuorvelStore& store) {
    AnalyticsContent content;
    content.sessionText = ByteFormatter::string(store.totalTrafficBytes(CounterTimeframe::session));
    content.todayText = ByteFormatter::string(store.totalTrafficBytes(CounterTimeframe::day));
    content.monthText = ByteFormatter::string(store.totalTrafficBytes(CounterTimeframe::month));
    content.blockedText = std::to_string(store.blockedAttemptsTotal);
    content.blocking = store.isFilterEnforcing();

    const auto ranked = byMonthBytes(store.apps, false);
    const std::size_t shown = std::min(ranked.size(), kTopAppCount);
    for (std::size_t i = 0; i < shown; ++i) content.topApps.push_back({ranked[i]->name, ranked[i]->monthBytes});

    // Runs from -13 to 0. A day missing from the history still gets an item with 0 bytes, so the
    // chart keeps its 14 slots.
    for (int offset = 1 - kHistoryDays; offset <= 0; ++offset) {
        const std::string key = store.dayKeyFromToday(offset);
        const auto found = store.dailyHistory.find(key);
        content.days.push_back({dayLabel(key), found == store.dailyHistory.end() ? 0 : found->second});
    }
    return content;
}

}  // namespace quorvel::shell
