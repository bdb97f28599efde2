#include "main/core/ScheduledActivation.h"

#include <algorithm>

#include "main/core/Saturating.h"

namespace quorvel {

namespace {
constexpr std::int64_t kLastStartSlot = ScheduledActivation::slotsPerDay - 1;
constexpr std::int64_t kSlotsPerQuarter = 3;

std::int64_t clampedStart(std::int64_t start) { return std::clamp<std::int64_t>(start, 0, kLastStartSlot); }

std::int64_t clampedEnd(std::int64_t end, std::int64_t start) {
    return std::max(std::min(end, ScheduledActivation::slotsPerDay), start + 1);
}
}  // namespace

ScheduledActivation::ScheduledActivation(Uuid id, std::int64_t weekday, std::int64_t startSlot, std::int64_t endSlot,
                                         std::optional<Uuid> profileID, std::optional<Uuid> repeatGroupID)
    : id(id),
      weekday(weekday),
      startSlot(clampedStart(startSlot)),
      endSlot(clampedEnd(endSlot, this->startSlot)),
      profileID(profileID),
      repeatGroupID(repeatGroupID) {}

std::int64_t ScheduledActivation::durationSlots() const {
    if (endSlot <= startSlot) return 1;
    return saturating::subtract(endSlot, startSlot);
}

std::string ScheduledActivation::formatSlot(std::int64_t slot) {
    const std::int64_t s = std::max<std::int64_t>(slot, 0);
    if (s >= slotsPerDay) return "12:00 AM";
    const std::int64_t hour = s / 12;
    const std::int64_t minute = (s * minutesPerSlot) % 60;
    const std::int64_t shownHour = hour % 12 == 0 ? 12 : hour % 12;
    std::string text = std::to_string(shownHour) + ":";
    if (minute < 10) text += "0";
    text += std::to_string(minute);
    text += hour < 12 ? " AM" : " PM";
    return text;
}

std::optional<std::string_view> ScheduledActivation::weekdayName(std::int64_t weekday) {
    if (weekday < 0 || weekday >= static_cast<std::int64_t>(weekdayNames.size())) return std::nullopt;
    return weekdayNames[static_cast<std::size_t>(weekday)];
}

json::Json ScheduledActivation::toJson() const {
    json::Json o = json::Json::object();
    o["id"] = json::fromUuid(id);
    o["weekday"] = weekday;
    o["startSlot"] = startSlot;
    o["endSlot"] = endSlot;
    if (profileID) o["profileID"] = json::fromUuid(*profileID);
    if (repeatGroupID) o["repeatGroupID"] = json::fromUuid(*repeatGroupID);
    return o;
}

ScheduledActivation ScheduledActivation::fromJson(const json::Json& object) {
    using namespace json;
    asObject(object, "scheduled activation");
    const Uuid id = required(object, "id", asUuid);
    const std::int64_t weekday = required(object, "weekday", asInt);
    const auto start = optional(object, "startSlot", asInt);
    const auto end = optional(object, "endSlot", asInt);
    std::int64_t startSlot = 0;
    std::int64_t endSlot = 0;
    if (start && end) {
        startSlot = clampedStart(*start);
        endSlot = clampedEnd(*end, startSlot);
    } else {
        // Older files counted in quarter hours.
        const std::int64_t q0 = optional(object, "startQuarter", asInt).value_or(0);
        const std::int64_t q1 = optional(object, "endQuarter", asInt).value_or(saturating::add(q0, 1));
        startSlot = clampedStart(saturating::multiply(q0, kSlotsPerQuarter));
        const std::int64_t endFromQuarters = saturating::multiply(q1, kSlotsPerQuarter);
        endSlot = endFromQuarters >= slotsPerDay ? slotsPerDay : std::max(endFromQuarters, startSlot + 1);
    }
    return ScheduledActivation(id, weekday, startSlot, endSlot, optional(object, "profileID", asUuid),
                               optional(object, "repeatGroupID", asUuid));
}

}  // namespace quorvel
