/*
 * Stores the user's preferences as one JSON object, reads them back and turns the stored timeout
 * index into a usable step. fromJson starts from a default-constructed AppSettings and overwrites
 * a field only when its key carries a value, so an empty object loads as the defaults. A setting
 * has to appear in both toJson and fromJson under the same key; if either lacks it, the user's
 * choice silently falls back to the default at the next load. Numbers are not brought into range
 * while loading, so code that uses them has to do that itself.
 */
#include "main/core/AppSettings.h"

#include <algorithm>

#include "main/core/RecordCoding.h"

namespace quorvel {

const AppSettings::TimeoutStep& AppSettings::currentTimeoutStep() const {
    // The size is made signed before the clamp so that a negative index compares as negative. With
    // 8 steps last is 7: index -3 gives step 0 (60 seconds), 2 gives 300 seconds and 99 gives step
    // 7, the once-per-session step. The returned reference points into the static table, so it
    // stays valid after this settings object is gone.
    const auto last = static_cast<std::int64_t>(timeoutSteps.size()) - 1;
    return timeoutSteps[static_cast<std::size_t>(std::clamp<std::int64_t>(notificationTimeoutIndex, 0, last))];
}

json::Json AppSettings::toJson() const {
    json::Json o = json::Json::object();
    o["openAtLogin"] = openAtLogin;
    o["flashMenuBarIcon"] = flashMenuBarIcon;
    o["showSpeedInMenuBar"] = showSpeedInMenuBar;
    o["globalHotkeyEnabled"] = globalHotkeyEnabled;
    o["blockedNotificationMode"] = json::fromEnum(blockedNotificationMode);
    o["notificationSoundName"] = notificationSoundName;
    // Written unclamped: a loaded 99 is saved as 99 again, even though currentTimeoutStep treats
    // it as 7.
    o["notificationTimeoutIndex"] = notificationTimeoutIndex;
    o["billStartDay"] = billStartDay;
    o["focusDurationMinutes"] = json::fromCount(focusDurationMinutes);
    o["bypassDurationMinutes"] = json::fromCount(bypassDurationMinutes);
    o["sortMode"] = json::fromEnum(sortMode);
    o["counterTimeframe"] = json::fromEnum(counterTimeframe);
    o["profileSwitchMode"] = json::fromEnum(profileSwitchMode);
    // No selection is expressed by leaving the key out, which fromJson reads back as an empty
    // optional.
    if (manualSelectedProfileID) o["manualSelectedProfileID"] = json::fromUuid(*manualSelectedProfileID);
    o["schedulerEnabled"] = schedulerEnabled;
    o["schedulerSuspended"] = schedulerSuspended;
    o["treatLocalAsLoopback"] = treatLocalAsLoopback;
    o["blockLoopbackTraffic"] = blockLoopbackTraffic;
    o["loopbackWhitelistAppIDs"] = loopbackWhitelistAppIDs;
    o["showLoopbackTraffic"] = showLoopbackTraffic;
    o["suspendOnUserSessionSwitch"] = suspendOnUserSessionSwitch;
    o["suppressMoveToApplicationsPrompt"] = suppressMoveToApplicationsPrompt;
    o["hasPromptedFirewallAuth"] = hasPromptedFirewallAuth;
    o["hasMigratedTimeoutDefaultV2"] = hasMigratedTimeoutDefaultV2;
    o["rememberedNetworkStates"] = rememberedNetworkStates;
    o["lastDayResetYMD"] = lastDayResetYMD;
    o["lastMonthResetYM"] = lastMonthResetYM;
    if (!lockdownOverrideNetworkKey.empty()) o["lockdownOverrideNetworkKey"] = lockdownOverrideNetworkKey;
    return o;
}

namespace {

// One element that is not a string makes the whole list fail with the reader's exception; no
// partial list is returned.
std::vector<std::string> asStringList(const json::Json& value, std::string_view what) {
    std::vector<std::string> strings;
    for (const json::Json& element : json::asArray(value, what)) strings.push_back(json::asString(element, what));
    return strings;
}

// As with the list, a single value that is not a boolean refuses the whole map.
std::map<std::string, bool> asBoolMap(const json::Json& value, std::string_view what) {
    std::map<std::string, bool> map;
    for (const auto& [key, element] : json::asObject(value, what).items()) map[key] = json::asBool(element, what);
    return map;
}

// Reads `key` into `field` when it is present and not null; otherwise `field` keeps its default.
template <typename T, typename Reader>
void readInto(T& field, const json::Json& object, std::string_view key, Reader reader) {
    // The test is whether a value was found, not whether it is true or non-empty. A stored false
    // therefore replaces a default of true, and a stored empty string replaces "Ping". If the
    // reader throws, the field has not been touched and the exception leaves fromJson.
    if (auto value = json::optional(object, key, reader)) field = std::move(*value);
}

}  // namespace

AppSettings AppSettings::fromJson(const json::Json& object) {
    using namespace json;
    // Refuses a value that is not an object before any key is looked up, so that it cannot pass
    // for settings with every key absent.
    asObject(object, "settings");
    AppSettings s;
    readInto(s.openAtLogin, object, "openAtLogin", asBool);
    readInto(s.flashMenuBarIcon, object, "flashMenuBarIcon", asBool);
    readInto(s.showSpeedInMenuBar, object, "showSpeedInMenuBar", asBool);
    readInto(s.globalHotkeyEnabled, object, "globalHotkeyEnabled", asBool);
    readInto(s.blockedNotificationMode, object, "blockedNotificationMode", asEnum<BlockedNotificationMode>);
    readInto(s.notificationSoundName, object, "notificationSoundName", asString);
    readInto(s.notificationTimeoutIndex, object, "notificationTimeoutIndex", asInt);
    readInto(s.billStartDay, object, "billStartDay", asInt);
    readInto(s.focusDurationMinutes, object, "focusDurationMinutes", asCount);
    readInto(s.bypassDurationMinutes, object, "bypassDurationMinutes", asCount);
    readInto(s.sortMode, object, "sortMode", asEnum<AppSortMode>);
    readInto(s.counterTimeframe, object, "counterTimeframe", asEnum<CounterTimeframe>);
    readInto(s.profileSwitchMode, object, "profileSwitchMode", asEnum<ProfileSwitchMode>);
    // Assigned directly because the field is itself optional: absent or null simply means no
    // profile was chosen, and there is no other default to preserve.
    s.manualSelectedProfileID = optional(object, "manualSelectedProfileID", asUuid);
    readInto(s.schedulerEnabled, object, "schedulerEnabled", asBool);
    readInto(s.schedulerSuspended, object, "schedulerSuspended", asBool);
    readInto(s.treatLocalAsLoopback, object, "treatLocalAsLoopback", asBool);
    readInto(s.blockLoopbackTraffic, object, "blockLoopbackTraffic", asBool);
    readInto(s.loopbackWhitelistAppIDs, object, "loopbackWhitelistAppIDs", asStringList);
    readInto(s.showLoopbackTraffic, object, "showLoopbackTraffic", asBool);
    readInto(s.suspendOnUserSessionSwitch, object, "suspendOnUserSessionSwitch", asBool);
    readInto(s.suppressMoveToApplicationsPrompt, object, "suppressMoveToApplicationsPrompt", asBool);
    readInto(s.hasPromptedFirewallAuth, object, "hasPromptedFirewallAuth", asBool);
    readInto(s.hasMigratedTimeoutDefaultV2, object, "hasMigratedTimeoutDefaultV2", asBool);
    readInto(s.rememberedNetworkStates, object, "rememberedNetworkStates", asBoolMap);
    readInto(s.lastDayResetYMD, object, "lastDayResetYMD", asString);
    readInto(s.lastMonthResetYM, object, "lastMonthResetYM", asString);
    // toJson omits this key when the string is empty, and the default restored here is empty too,
    // so both forms load to the same state.
    readInto(s.lockdownOverrideNetworkKey, object, "lockdownOverrideNetworkKey", asString);
    return s;
}

}  // namespace quorvel
