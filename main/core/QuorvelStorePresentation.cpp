#include <algorithm>

#include "main/core/QuorvelStore.h"
#include "main/core/Saturating.h"
#include "main/core/TextCompare.h"
#include "shared/ExecutableIdentity.h"

namespace quorvel {

namespace {

constexpr double kRecentActivitySeconds = 3600;

/// An entry with what the sort asks of it worked out once, not once per comparison.
struct Row {
    const AppEntry* entry;
    std::int64_t bytes;
    bool allowed;
    std::string nameKey;
};

bool nameBefore(const Row& a, const Row& b) { return a.nameKey < b.nameKey; }

bool usageBefore(const Row& a, const Row& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return nameBefore(a, b);
}

}  // namespace

std::vector<AppEntry> QuorvelStore::visibleApps(const std::string& searchQuery) const {
    const Date cutoff = now().addingSeconds(-kRecentActivitySeconds);
    const std::string query = text::lowercased(identity::trimmed(searchQuery));
    const CounterTimeframe timeframe = settings.counterTimeframe;
    const AppSortMode sortMode = settings.sortMode;
    const TrafficProfile& profile = activeProfile();

    std::vector<Row> rows;
    rows.reserve(apps.size());
    for (const auto& [id, entry] : apps) {
        if (entry.isHidden) continue;
        const std::int64_t bytes = entry.bytes(timeframe);
        bool in;
        if (!query.empty()) in = text::lowercased(entry.name).find(query) != std::string::npos;
        else if (entry.lastActivityDate >= cutoff) in = true;
        else if (entry.manuallyAdded) in = true;
        else if (bytes >= 1) in = true;
        else in = profile.allowedAppIDs.count(entry.id) > 0;
        if (!in) continue;
        // Neither the allow decision nor the name's place changes during the sort, so both are
        // worked out once per entry rather than in every comparison.
        const bool allowed = sortMode == AppSortMode::stateThenUsage && isAppAllowed(entry.id);
        rows.push_back(Row{&entry, bytes, allowed, text::localizedSortKey(entry.name)});
    }

    switch (sortMode) {
        case AppSortMode::name:
            std::stable_sort(rows.begin(), rows.end(), nameBefore);
            break;
        case AppSortMode::dataUsage:
            std::stable_sort(rows.begin(), rows.end(), usageBefore);
            break;
        case AppSortMode::recentActivity:
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                if (a.entry->lastActivityDate != b.entry->lastActivityDate) {
                    return a.entry->lastActivityDate > b.entry->lastActivityDate;
                }
                return nameBefore(a, b);
            });
            break;
        case AppSortMode::stateThenUsage:
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                if (a.allowed != b.allowed) return a.allowed;
                return usageBefore(a, b);
            });
            break;
    }

    std::vector<AppEntry> result;
    result.reserve(rows.size());
    for (const Row& row : rows) result.push_back(*row.entry);
    return result;
}

std::int64_t QuorvelStore::totalTrafficBytes(CounterTimeframe timeframe) const {
    std::int64_t total = 0;
    for (const auto& [id, entry] : apps) total = saturating::add(total, entry.bytes(timeframe));
    return total;
}

}  // namespace quorvel
