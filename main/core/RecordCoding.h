#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "shared/StrictJson.h"

/// Writing helpers shared by the stored records. Reading refuses negative counts and non-finite
/// numbers, so writing must never produce them: a value that slipped into memory would otherwise
/// make the whole state file unreadable at the next start.
namespace quorvel::json {

inline Json fromCount(std::int64_t count) { return count < 0 ? std::int64_t{0} : count; }

inline Json fromFinite(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

inline Json fromStoredDate(Date date) { return fromFinite(date.secondsSinceReferenceDate, 0); }

inline Json fromStringSet(const std::set<std::string>& strings) {
    Json array = Json::array();
    for (const auto& s : strings) array.push_back(s);
    return array;
}

/// An array of strings as a set; repeated strings collapse.
inline std::set<std::string> asStringSet(const Json& value, std::string_view what) {
    std::set<std::string> strings;
    for (const Json& element : asArray(value, what)) strings.insert(asString(element, what));
    return strings;
}

}  // namespace quorvel::json
