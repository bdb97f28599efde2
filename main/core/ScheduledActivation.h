#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/StrictJson.h"
#include "shared/Uuid.h"

namespace quorvel {

/// One window of the weekly schedule on a grid of five-minute slots.
///
/// Kept by the constructor and by reading: 0 <= startSlot <= 287 and startSlot < endSlot <= 288.
/// Code that sets the slots directly must keep that itself. `weekday` (0 = Monday) is stored as
/// given, so a value read from a file may lie outside 0...6: look names up with weekdayName().
struct ScheduledActivation {
    static constexpr std::int64_t slotsPerDay = 288;
    static constexpr std::int64_t minutesPerSlot = 5;
    static constexpr std::array<std::string_view, 7> weekdayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                                  "Friday", "Saturday", "Sunday"};

    Uuid id;
    std::int64_t weekday = 0;
    std::int64_t startSlot = 0;
    /// Exclusive end.
    std::int64_t endSlot = 1;
    /// The profile made active during the window; none leaves the profile alone.
    std::optional<Uuid> profileID;
    /// Shared by the seven copies of a window repeated every day.
    std::optional<Uuid> repeatGroupID;

    /// Clamps the start to 0...287, then the end to at most 288 and at least start + 1.
    ScheduledActivation(Uuid id, std::int64_t weekday, std::int64_t startSlot, std::int64_t endSlot,
                        std::optional<Uuid> profileID, std::optional<Uuid> repeatGroupID);

    /// endSlot - startSlot, or 1 when that is not positive.
    std::int64_t durationSlots() const;

    /// The twelve-hour clock text of a slot boundary ("12:00 AM", "1:05 PM"); slots below 0 count
    /// as 0 and slots from 288 on as the following midnight.
    static std::string formatSlot(std::int64_t slot);

    /// The name of `weekday`, or none outside 0...6.
    static std::optional<std::string_view> weekdayName(std::int64_t weekday);

    json::Json toJson() const;
    /// Reads the slot keys, or the quarter-hour keys of older files when a slot key is missing.
    /// Throws json::DecodeError when "id" or "weekday" is missing or a value has the wrong type.
    static ScheduledActivation fromJson(const json::Json& object);

    friend bool operator==(const ScheduledActivation&, const ScheduledActivation&) = default;
};

}  // namespace quorvel
