/*
 * Derives the effective limit, warning level and usage of a profile from its raw fields, and
 * converts the profile to and from JSON. The fields may hold odd numbers, so the derived values
 * are clamped when read and not when set. limitBytes is the base of that: warningBytes and
 * usageFraction both build on it and rely on its lower bound. Reading is strict where writing is
 * lenient, and toJson adjusts values that fromJson would refuse.
 */
#include "main/core/TrafficProfile.h"

#include <algorithm>
#include <cmath>

#include "main/core/RecordCoding.h"
#include "main/core/Saturating.h"

namespace quorvel {

namespace {
// The floor of limitBytes. It also keeps the divisor in usageFraction above zero.
constexpr std::int64_t kMinimumLimitBytes = 1000000;
// This and the ratio below serve twice, as the values of a new default profile and as the
// replacements toJson passes for numbers that are not finite.
constexpr double kDefaultLimitValue = 1.0;
constexpr double kDefaultWarningRatio = 0.8;

// Zero is accepted, because limitBytes raises it to the minimum. The field name goes into the
// error so that the bad key can be found.
double nonNegativeFinite(const json::Json& value, std::string_view what) {
    const double d = json::asDouble(value, what);
    if (d < 0) throw json::DecodeError(std::string(what) + ": expected a number of zero or more");
    return d;
}
}  // namespace

Uuid TrafficProfile::defaultProfileID() {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = 1;
    return Uuid(bytes);
}

// A product of 2500000.9 bytes gives 2500000, while 250000 bytes or a negative limit gives
// 1000000.
std::int64_t TrafficProfile::limitBytes() const {
    const double bytes = limitValue * static_cast<double>(bytesPerUnit(limitUnit));
    return std::max(saturating::truncate(bytes, kMinimumLimitBytes), kMinimumLimitBytes);
}

std::int64_t TrafficProfile::warningBytes() const {
    // NaN needs its own case because std::clamp would return it unchanged. A ratio of 1.5 counts
    // as 1.0, and 0.8 of a 1000000 byte limit gives 800000.
    const double ratio = std::isnan(warningRatio) ? 0.0 : std::clamp(warningRatio, 0.0, 1.0);
    const std::int64_t limit = limitBytes();
    // The product can round above the limit (or to 2^63) when the limit is not exact in a double.
    return std::min(saturating::truncate(static_cast<double>(limit) * ratio), limit);
}

// With a limit of 1000000, 250000 used bytes give 0.25 and 1500000 give 1.0.
double TrafficProfile::usageFraction() const {
    const double fraction = static_cast<double>(usedBytes) / static_cast<double>(limitBytes());
    return fraction >= 1.0 ? 1.0 : fraction;
}

DisplayColor TrafficProfile::color() const {
    if (auto rgb = RgbColor::fromHex(colorHex)) return *rgb;
    return SystemColor::red;
}

// Each call yields the same fixed id, so the profile can be recognised across runs. Fields not set
// here, such as the block list and the lockdown flags, keep their empty or false initial values.
TrafficProfile TrafficProfile::makeDefault(std::set<std::string> whitelist, Date now) {
    TrafficProfile p;
    p.id = defaultProfileID();
    p.name = "Default";
    p.origin = ProfileOrigin::defaultProfile;
    p.networkTypeDescription = "Default when no profiles in use";
    p.allowedAppIDs = std::move(whitelist);
    p.monitorTraffic = false;
    p.limitValue = kDefaultLimitValue;
    p.limitUnit = DataLimitUnit::gb;
    p.renewalPeriod = RenewalPeriod::monthly;
    p.warningRatio = kDefaultWarningRatio;
    p.showInSelectionMenu = true;
    p.colorHex = "#D9383A";
    p.usedBytes = 0;
    p.lastResetDate = now;
    return p;
}

// The keys must match those in fromJson, which requires each of them: a field added to only one
// side is lost or makes reading fail.
json::Json TrafficProfile::toJson() const {
    json::Json o = json::Json::object();
    o["id"] = json::fromUuid(id);
    o["name"] = name;
    o["origin"] = json::fromEnum(origin);
    o["networkTypeDescription"] = networkTypeDescription;
    o["allowedAppIDs"] = json::fromStringSet(allowedAppIDs);
    o["blockedAppIDs"] = json::fromStringSet(blockedAppIDs);
    o["manuallyAddedAppIDs"] = json::fromStringSet(manuallyAddedAppIDs);
    o["monitorTraffic"] = monitorTraffic;
    // A negative limit behaves like zero (the minimum applies) and zero reads back.
    o["limitValue"] = limitValue < 0 ? json::Json(0.0) : json::fromFinite(limitValue, kDefaultLimitValue);
    o["limitUnit"] = json::fromEnum(limitUnit);
    o["renewalPeriod"] = json::fromEnum(renewalPeriod);
    o["warningRatio"] = json::fromFinite(warningRatio, kDefaultWarningRatio);
    o["showInSelectionMenu"] = showInSelectionMenu;
    o["colorHex"] = colorHex;
    o["usedBytes"] = json::fromCount(usedBytes);
    o["lastResetDate"] = json::fromStoredDate(lastResetDate);
    o["warningNotified"] = warningNotified;
    o["lockdownActive"] = lockdownActive;
    o["lockdownOverridden"] = lockdownOverridden;
    return o;
}

// Fields are read in order and the first bad one throws, so a caller never receives a partly
// filled profile.
TrafficProfile TrafficProfile::fromJson(const json::Json& object) {
    using namespace json;
    asObject(object, "profile");
    TrafficProfile p;
    p.id = required(object, "id", asUuid);
    p.name = required(object, "name", asString);
    p.origin = required(object, "origin", asEnum<ProfileOrigin>);
    p.networkTypeDescription = required(object, "networkTypeDescription", asString);
    p.allowedAppIDs = required(object, "allowedAppIDs", asStringSet);
    p.blockedAppIDs = required(object, "blockedAppIDs", asStringSet);
    p.manuallyAddedAppIDs = required(object, "manuallyAddedAppIDs", asStringSet);
    p.monitorTraffic = required(object, "monitorTraffic", asBool);
    p.limitValue = required(object, "limitValue", nonNegativeFinite);
    p.limitUnit = required(object, "limitUnit", asEnum<DataLimitUnit>);
    p.renewalPeriod = required(object, "renewalPeriod", asEnum<RenewalPeriod>);
    // Unlike the limit, a ratio outside 0...1 is accepted here, since warningBytes clamps it.
    p.warningRatio = required(object, "warningRatio", asDouble);
    p.showInSelectionMenu = required(object, "showInSelectionMenu", asBool);
    p.colorHex = required(object, "colorHex", asString);
    p.usedBytes = required(object, "usedBytes", asCount);
    p.lastResetDate = required(object, "lastResetDate", asDate);
    p.warningNotified = required(object, "warningNotified", asBool);
    p.lockdownActive = required(object, "lockdownActive", asBool);
    p.lockdownOverridden = required(object, "lockdownOverridden", asBool);
    return p;
}

// The override is cleared together with the lockdown, so letting traffic through after the limit
// lasts only for the period in which it was chosen. Clearing warningNotified lets the new period
// warn again.
void TrafficProfile::renewUsage(Date now) {
    usedBytes = 0;
    lastResetDate = now;
    warningNotified = false;
    lockdownActive = false;
    lockdownOverridden = false;
}

}  // namespace quorvel
