#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/core/OptionEnums.h"
#include "shared/StrictJson.h"
#include "shared/Uuid.h"

namespace quorvel {

/// Every user preference plus a little bookkeeping. Reading is lenient per key: a key that is
/// absent or null takes the default below, so files written before a setting existed still load.
struct AppSettings {
    /// One step of the per-application cool-down between blocked-attempt signals.
    struct TimeoutStep {
        /// Negative: signal an application only once per session.
        double seconds;
        std::string_view label;
        std::string_view description;
    };

    static constexpr std::array<TimeoutStep, 8> timeoutSteps{{
        {60, "1 m", "1 minute"},
        {120, "2 m", "2 minutes"},
        {300, "5 m", "5 minutes"},
        {600, "10 m", "10 minutes"},
        {1800, "30 m", "30 minutes"},
        {3600, "1 h", "1 hour"},
        {10800, "3 h", "3 hours"},
        {-1, "Once", "the rest of the session"},
    }};

    bool openAtLogin = false;
    bool flashMenuBarIcon = true;
    bool showSpeedInMenuBar = true;
    bool globalHotkeyEnabled = true;
    BlockedNotificationMode blockedNotificationMode = BlockedNotificationMode::playSound;
    std::string notificationSoundName = "Ping";
    /// Index into timeoutSteps, kept as read; currentTimeoutStep() clamps it.
    std::int64_t notificationTimeoutIndex = 2;
    /// Kept as read: callers must cope with any value.
    std::int64_t billStartDay = 1;
    std::int64_t focusDurationMinutes = 25;
    std::int64_t bypassDurationMinutes = 15;
    AppSortMode sortMode = AppSortMode::stateThenUsage;
    CounterTimeframe counterTimeframe = CounterTimeframe::session;
    ProfileSwitchMode profileSwitchMode = ProfileSwitchMode::automatic;
    std::optional<Uuid> manualSelectedProfileID{};
    bool schedulerEnabled = false;
    bool schedulerSuspended = false;
    bool treatLocalAsLoopback = false;
    bool blockLoopbackTraffic = false;
    std::vector<std::string> loopbackWhitelistAppIDs{};
    bool showLoopbackTraffic = false;
    bool suspendOnUserSessionSwitch = false;
    bool suppressMoveToApplicationsPrompt = false;
    bool hasPromptedFirewallAuth = false;
    bool hasMigratedTimeoutDefaultV2 = false;
    /// Filtering on or off per network key.
    std::map<std::string, bool> rememberedNetworkStates{};
    std::string lastDayResetYMD{};
    std::string lastMonthResetYM{};
    /// The network key a lockdown was last lifted on, while the program has stayed on it; empty
    /// otherwise. A restart on that network keeps the override. Written only when set.
    std::string lockdownOverrideNetworkKey{};

    /// The entry of timeoutSteps at notificationTimeoutIndex clamped to 0...7.
    const TimeoutStep& currentTimeoutStep() const;

    json::Json toJson() const;
    /// Throws json::DecodeError for a present key of the wrong type or an unknown enumeration value.
    static AppSettings fromJson(const json::Json& object);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

}  // namespace quorvel
