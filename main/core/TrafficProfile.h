#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "main/core/RgbColor.h"
#include "main/core/OptionEnums.h"
#include "platform/dispatch/Date.h"
#include "shared/StrictJson.h"
#include "shared/Uuid.h"

namespace quorvel {

/// One profile: its allow and block lists, its optional data limit, and its usage and lockdown
/// state in the current renewal period. Every field is stored.
struct TrafficProfile {
    /// The identity of the built-in default profile: 00000000-0000-0000-0000-000000000001.
    static Uuid defaultProfileID();

    Uuid id{};
    std::string name{};
    ProfileOrigin origin = ProfileOrigin::userCreated;
    std::string networkTypeDescription{};
    std::set<std::string> allowedAppIDs{};
    std::set<std::string> blockedAppIDs{};
    std::set<std::string> manuallyAddedAppIDs{};
    bool monitorTraffic = false;
    /// The data limit in `limitUnit`.
    double limitValue = 1.0;
    DataLimitUnit limitUnit = DataLimitUnit::gb;
    RenewalPeriod renewalPeriod = RenewalPeriod::monthly;
    /// Warning level as a fraction of the limit; clamped to 0...1 where used.
    double warningRatio = 0.8;
    bool showInSelectionMenu = true;
    /// "#" and six hexadecimal digits.
    std::string colorHex{};
    std::int64_t usedBytes = 0;
    Date lastResetDate{};
    bool warningNotified = false;
    bool lockdownActive = false;
    bool lockdownOverridden = false;

    /// The limit in bytes, truncated toward zero, at least 1000000 and at most 2^63-1.
    std::int64_t limitBytes() const;
    /// A new period from `now`: usage back to zero, warning and lockdown cleared.
    void renewUsage(Date now);
    /// The warning level in bytes: 0 ... limitBytes().
    std::int64_t warningBytes() const;
    /// usedBytes / limitBytes, at most 1.0 (no lower clamp).
    double usageFraction() const;
    /// The colour of `colorHex`, or the theme's red when the text is not a colour.
    DisplayColor color() const;

    /// The built-in default profile; `now` becomes its last reset date.
    static TrafficProfile makeDefault(std::set<std::string> whitelist, Date now);

    json::Json toJson() const;
    /// Every key is required; throws json::DecodeError for a missing key, a null, a value of the
    /// wrong type or an enumeration string that names no case.
    static TrafficProfile fromJson(const json::Json& object);

    friend bool operator==(const TrafficProfile&, const TrafficProfile&) = default;
};

}  // namespace quorvel
