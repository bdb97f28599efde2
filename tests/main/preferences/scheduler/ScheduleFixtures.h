#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "main/core/ScheduledActivation.h"

namespace quorvel::preferences::test {

/// An ungrouped window without a profile.
inline ScheduledActivation window(std::int64_t weekday, std::int64_t start, std::int64_t end,
                                  std::optional<Uuid> group = std::nullopt, std::optional<Uuid> profile = std::nullopt) {
    return {Uuid::random(), weekday, start, end, profile, group};
}

/// The seven copies of a window repeated every day.
inline std::vector<ScheduledActivation> everyDay(std::int64_t start, std::int64_t end, const Uuid& group) {
    std::vector<ScheduledActivation> copies;
    for (std::int64_t day = 0; day < 7; ++day) copies.push_back(window(day, start, end, group));
    return copies;
}

/// Where a window lies, to compare and print in one line.
struct Span {
    std::int64_t weekday, start, end;
    friend bool operator==(const Span&, const Span&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Span& s) {
    return out << s.weekday << ":" << s.start << "-" << s.end;
}
inline Span spanOf(const ScheduledActivation& a) { return {a.weekday, a.startSlot, a.endSlot}; }

/// Whether two windows on one day overlap anywhere in the list.
inline bool anyOverlap(const std::vector<ScheduledActivation>& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j)
            if (list[i].weekday == list[j].weekday && list[i].startSlot < list[j].endSlot &&
                list[j].startSlot < list[i].endSlot)
                return true;
    return false;
}

}  // namespace quorvel::preferences::test
