#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dispatch/Date.h"
#include "shared/Uuid.h"

/// Strict reading and conventional writing of the JSON that Quorvel stores and sends.
///
/// nlohmann-json converts leniently (true reads as 1, 5.5 as 5, a large unsigned value wraps);
/// every reader here checks the JSON type first and throws `DecodeError` on any mismatch, so a
/// whole document can be rejected as soon as one value is wrong.
namespace quorvel::json {

using Json = nlohmann::json;

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Parses `text`. Throws DecodeError for invalid JSON (naming the byte where it fails) and for
/// nesting deeper than `maxDepth`.
Json parse(std::string_view text, int maxDepth = 64);

/// Text with the stored conventions: every '/' written as "\/", and bytes that are not valid
/// UTF-8 replaced rather than failing the whole write. Compact (no blanks or line breaks) by
/// default; with an `indent` of 0 or more, one member per line indented by that many spaces.
std::string dump(const Json& value, int indent = -1);

/// The member `key` of `object`, or nullptr when it is absent or null. Throws when `object` is not
/// an object.
const Json* find(const Json& object, std::string_view key);
/// The member `key`; throws when it is absent or null.
const Json& require(const Json& object, std::string_view key);

// Readers of one value. `what` names the value in the error message.
const Json& asObject(const Json& value, std::string_view what);
const Json& asArray(const Json& value, std::string_view what);
bool asBool(const Json& value, std::string_view what);
std::string asString(const Json& value, std::string_view what);
/// A JSON integer within the signed 64-bit range.
std::int64_t asInt(const Json& value, std::string_view what);
/// A JSON integer from 0 to 2^63-1: byte counters, totals and durations.
std::int64_t asCount(const Json& value, std::string_view what);
/// A finite JSON number (integer or not, never a Boolean).
double asDouble(const Json& value, std::string_view what);
/// A date: a finite number of seconds since 2001-01-01 00:00:00 UTC.
Date asDate(const Json& value, std::string_view what);
/// A UUID string in either case.
Uuid asUuid(const Json& value, std::string_view what);

/// Reads `key` of `object` with `reader` when present and not null.
template <typename Reader>
auto optional(const Json& object, std::string_view key, Reader reader)
    -> std::optional<decltype(reader(object, key))> {
    if (const Json* value = find(object, key)) return reader(*value, key);
    return std::nullopt;
}

/// Reads the required `key` of `object` with `reader`.
template <typename Reader>
auto required(const Json& object, std::string_view key, Reader reader) {
    return reader(require(object, key), key);
}

inline Json fromDate(Date date) { return date.secondsSinceReferenceDate; }
inline Json fromUuid(const Uuid& id) { return id.string(); }

}  // namespace quorvel::json
