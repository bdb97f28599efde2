#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/core/AppEntry.h"
#include "main/core/AppSettings.h"
#include "main/core/ScheduledActivation.h"
#include "main/core/TrafficProfile.h"

namespace quorvel {

/// Everything the application keeps between runs, as one JSON document.
struct PersistedState {
    AppSettings settings{};
    /// In the store's order.
    std::vector<TrafficProfile> profiles{};
    /// One per application identifier, in no particular order.
    std::vector<AppEntry> apps{};
    /// In the store's order.
    std::vector<ScheduledActivation> schedules{};
    bool lastFilteringEnabled = false;
    /// Bytes per day key "yyyy-MM-dd"; none when the file had no history.
    std::optional<std::map<std::string, std::int64_t>> dailyHistory{};
    /// None when the file had no total.
    std::optional<std::int64_t> blockedAttemptsTotal{};

    /// Compact JSON text; fields that hold none are left out.
    std::string encode() const;

    /// The state held in `text`. Reading is all or nothing: invalid JSON, a missing required key, a
    /// value of the wrong type or an unknown enumeration value anywhere throws json::DecodeError.
    static PersistedState decode(std::string_view text);

    friend bool operator==(const PersistedState&, const PersistedState&) = default;
};

}  // namespace quorvel
