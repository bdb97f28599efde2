#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/core/RgbColor.h"
#include "shared/StrictJson.h"

/// The option values of the data model. The eight stored ones are written as their string values
/// and read back only from exactly those strings (case-sensitive).
namespace quorvel {

enum class AppSortMode { dataUsage, name, recentActivity, stateThenUsage };
enum class CounterTimeframe { session, day, month };
enum class ProfileSwitchMode { none, automatic, manual };
enum class RenewalPeriod { manually, daily, weekly, monthly };
enum class DataLimitUnit { mb, gb };
enum class BlockedNotificationMode { none, playSound, sayAppName, showNotification };
enum class ProfileOrigin { defaultProfile, automatic, userCreated };
enum class QuickPresetMode { normal, deepWork, ultraLowData, blockAll, allowAllBypass };

/// Every case of a stored enumeration in declaration order; `offered` says whether callers may list
/// them (menus are filled in this order).
template <typename E>
struct EnumCases;

template <>
struct EnumCases<AppSortMode> {
    static constexpr bool offered = true;
    static constexpr std::array values{AppSortMode::dataUsage, AppSortMode::name, AppSortMode::recentActivity,
                                       AppSortMode::stateThenUsage};
};
template <>
struct EnumCases<CounterTimeframe> {
    static constexpr bool offered = true;
    static constexpr std::array values{CounterTimeframe::session, CounterTimeframe::day, CounterTimeframe::month};
};
template <>
struct EnumCases<ProfileSwitchMode> {
    static constexpr bool offered = true;
    static constexpr std::array values{ProfileSwitchMode::none, ProfileSwitchMode::automatic,
                                       ProfileSwitchMode::manual};
};
template <>
struct EnumCases<RenewalPeriod> {
    static constexpr bool offered = true;
    static constexpr std::array values{RenewalPeriod::manually, RenewalPeriod::daily, RenewalPeriod::weekly,
                                       RenewalPeriod::monthly};
};
template <>
struct EnumCases<DataLimitUnit> {
    static constexpr bool offered = true;
    static constexpr std::array values{DataLimitUnit::mb, DataLimitUnit::gb};
};
template <>
struct EnumCases<BlockedNotificationMode> {
    static constexpr bool offered = true;
    static constexpr std::array values{BlockedNotificationMode::none, BlockedNotificationMode::playSound,
                                       BlockedNotificationMode::sayAppName, BlockedNotificationMode::showNotification};
};
template <>
struct EnumCases<ProfileOrigin> {
    static constexpr bool offered = false;
    static constexpr std::array values{ProfileOrigin::defaultProfile, ProfileOrigin::automatic,
                                       ProfileOrigin::userCreated};
};
template <>
struct EnumCases<QuickPresetMode> {
    static constexpr bool offered = true;
    static constexpr std::array values{QuickPresetMode::normal, QuickPresetMode::deepWork,
                                       QuickPresetMode::ultraLowData, QuickPresetMode::blockAll,
                                       QuickPresetMode::allowAllBypass};
};

template <typename E>
concept StoredEnum = requires { EnumCases<E>::values; };

/// The ordered case list of an enumeration that offers one.
template <StoredEnum E>
    requires(EnumCases<E>::offered)
constexpr const auto& allCases() {
    return EnumCases<E>::values;
}

std::string_view stringValue(AppSortMode value);
std::string_view stringValue(CounterTimeframe value);
std::string_view stringValue(ProfileSwitchMode value);
std::string_view stringValue(RenewalPeriod value);
std::string_view stringValue(DataLimitUnit value);
std::string_view stringValue(BlockedNotificationMode value);
std::string_view stringValue(ProfileOrigin value);
std::string_view stringValue(QuickPresetMode value);

/// The case whose string value is exactly `text`, or none.
template <StoredEnum E>
std::optional<E> fromStringValue(std::string_view text) {
    for (E value : EnumCases<E>::values) {
        if (stringValue(value) == text) return value;
    }
    return std::nullopt;
}

std::string_view title(AppSortMode value);
std::string_view title(ProfileSwitchMode value);
std::string_view hint(ProfileSwitchMode value);
std::string_view title(RenewalPeriod value);
std::string_view descriptionText(RenewalPeriod value);
std::string_view shortTitle(QuickPresetMode value);
SystemColor accentColor(QuickPresetMode value);
std::int64_t bytesPerUnit(DataLimitUnit value);

/// The caption of the popover's footer counter.
std::string title(CounterTimeframe value, bool isFiltering, std::int64_t billStartDay);

namespace json {

template <StoredEnum E>
Json fromEnum(E value) {
    return std::string(stringValue(value));
}

/// A stored enumeration; a non-string or a string that names no case is a data error.
template <StoredEnum E>
E asEnum(const Json& value, std::string_view what) {
    const auto parsed = fromStringValue<E>(asString(value, what));
    if (!parsed) throw DecodeError(std::string(what) + ": unknown value \"" + value.get<std::string>() + "\"");
    return *parsed;
}

}  // namespace json

}  // namespace quorvel
