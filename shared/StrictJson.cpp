/*
 * Turns text into JSON values and back, and reads single values without converting between types.
 * A document passes through parse once; find or require then picks a member and one of the readers
 * checks its type. asCount builds on asInt, asDate on asDouble and asUuid on asString, so each
 * adds only its own condition. A failed check throws DecodeError with the value's name and what
 * was expected, not with the value itself.
 */
#include "shared/StrictJson.h"

#include <cmath>
#include <limits>

namespace quorvel::json {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view expected) {
    throw DecodeError(std::string(what) + ": expected " + std::string(expected));
}

// nlohmann's parser copes with deep nesting, but the values it builds are destroyed
// recursively; a document nested deeper than any record we store is refused before parsing.
bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets inside strings are not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // With a maxDepth of 2, "[[1]]" passes and "[[[1]]]" stops at its third bracket.
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets may take this below zero; the parser rejects such text
            // afterwards.
            --depth;
        }
    }
    return true;
}

}  // namespace

Json parse(std::string_view text, int maxDepth) {
    if (!nestingWithin(text, maxDepth)) throw DecodeError("document nested too deeply");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // Where, not what: the parser's own text quotes the document, which may be anyone's.
        throw DecodeError("not valid JSON at byte " + std::to_string(e.byte));
    } catch (const Json::exception&) {
        // A number too large for any type, the one other failure parsing reports.
        throw DecodeError("not valid JSON: a number out of range");
    }
}

std::string dump(const Json& value, int indent) {
    // Without the replacing handler, one invalid UTF-8 byte would make this throw.
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // Outside strings JSON has no '/', so every one in the text is inside a string.
    for (char c : text) {
        if (c == '/') out += "\\/";
        else out.push_back(c);
    }
    return out;
}

const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) fail(key, "an enclosing object");
    auto it = object.find(key);
    // A null member counts as absent, so `require` reports it as missing.
    if (it == object.end() || it->is_null()) return nullptr;
    // Points into `object`, so it is usable only while that value lives unchanged.
    return &*it;
}

const Json& require(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    if (!value) throw DecodeError(std::string(key) + ": missing");
    return *value;
}

const Json& asObject(const Json& value, std::string_view what) {
    if (!value.is_object()) fail(what, "an object");
    return value;
}

const Json& asArray(const Json& value, std::string_view what) {
    if (!value.is_array()) fail(what, "an array");
    return value;
}

bool asBool(const Json& value, std::string_view what) {
    if (!value.is_boolean()) fail(what, "true or false");
    return value.get<bool>();
}

std::string asString(const Json& value, std::string_view what) {
    if (!value.is_string()) fail(what, "a string");
    return value.get<std::string>();
}

std::int64_t asInt(const Json& value, std::string_view what) {
    // Has to come before the general integer test, which also accepts unsigned values:
    // 9223372036854775808 would otherwise wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(what, "a 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    // A number written with a fraction is refused even when whole, as 5.0 is.
    if (!value.is_number_integer()) fail(what, "an integer");
    return value.get<std::int64_t>();
}

std::int64_t asCount(const Json& value, std::string_view what) {
    const std::int64_t n = asInt(value, what);
    if (n < 0) fail(what, "a count of zero or more");
    return n;
}

double asDouble(const Json& value, std::string_view what) {
    if (!value.is_number()) fail(what, "a number");
    const double d = value.get<double>();
    // Parsed text holds no infinities, but a value built in code may.
    if (!std::isfinite(d)) fail(what, "a finite number");
    return d;
}

Date asDate(const Json& value, std::string_view what) { return Date{asDouble(value, what)}; }

Uuid asUuid(const Json& value, std::string_view what) {
    const auto id = Uuid::parse(asString(value, what));
    if (!id) fail(what, "a UUID");
    return *id;
}

}  // namespace quorvel::json
