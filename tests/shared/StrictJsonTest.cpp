/*
 * Checks the strict layer over the JSON library: typed readers that do not convert, lookup that
 * treats null as missing, parsing with its error texts, and dumping. Failures are reported as
 * DecodeError, so callers have one exception type to handle. Text made by dump must parse back to
 * the same value when its strings are valid UTF-8.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shared/StrictJson.h"

namespace quorvel::json {
namespace {

// One reader with JSON texts it must take and texts it must refuse. The lambdas drop the result,
// as only throwing or not throwing matters.
struct ReaderCase {
    const char* name;
    std::function<void(const Json&)> read;
    std::vector<const char*> accepted;
    std::vector<const char*> refused;
};

TEST(StrictJson, ReadersRefuseWhatALenientConversionWouldAccept) {
    const std::vector<ReaderCase> cases = {
        {"bool", [](const Json& v) { asBool(v, "v"); }, {"true", "false"}, {"1", "0", "\"true\"", "[]"}},
        {"int", [](const Json& v) { asInt(v, "v"); },
         {"0", "-5", "9223372036854775807", "-9223372036854775808"},
         {"true", "5.5", "5.0", "\"5\"", "9223372036854775808", "18446744073709551616", "1e3"}},
        {"count", [](const Json& v) { asCount(v, "v"); }, {"0", "42"}, {"-1", "false", "2.5"}},
        {"double", [](const Json& v) { asDouble(v, "v"); }, {"1", "0.8", "-2.5e3"}, {"true", "\"0.8\"", "null"}},
        {"string", [](const Json& v) { asString(v, "v"); }, {"\"\"", "\"a\""}, {"1", "[\"a\"]"}},
        {"uuid", [](const Json& v) { asUuid(v, "v"); },
         {"\"00000000-0000-0000-0000-000000000001\"", "\"abcdefab-cdef-abcd-efab-cdefabcdefab\""},
         {"\"not-a-uuid\"", "1"}},
    };
    // Json::parse is called here instead of this namespace's own parse, so a refusal comes from
    // the reader. Note that "5.0" and "1e3" are refused as integers although their values are
    // whole, while the double reader takes "1".
    for (const auto& c : cases) {
        for (const char* text : c.accepted) EXPECT_NO_THROW(c.read(Json::parse(text))) << c.name << " " << text;
        for (const char* text : c.refused) EXPECT_THROW(c.read(Json::parse(text)), DecodeError) << c.name << " " << text;
    }
}

TEST(StrictJson, NullCountsAsAbsent) {
    // The key "a" is present but null: find and optional report it as missing, and require throws.
    // Looking up a key in something that is not an object is an error, not a miss.
    const Json object = parse(R"({"a":null,"b":1})");
    EXPECT_EQ(find(object, "a"), nullptr);
    EXPECT_EQ(find(object, "missing"), nullptr);
    EXPECT_THROW(require(object, "a"), DecodeError);
    EXPECT_EQ(optional(object, "b", asInt), 1);
    EXPECT_EQ(optional(object, "a", asInt), std::nullopt);
    EXPECT_THROW(find(Json::array(), "a"), DecodeError);
}

TEST(StrictJson, ParseRefusesInvalidAndTooDeeplyNestedText) {
    // Returns the error text, or "parsed" if nothing was thrown, so that the exact message can be
    // compared.
    const auto refusal = [](std::string_view text) {
        try {
            parse(text);
        } catch (const DecodeError& e) {
            return std::string(e.what());
        }
        return std::string("parsed");
    };
    // Positions count from 1. These five bytes end too early, so the error is at byte 6, just past
    // the end; in the NUL case below the bytes [ " a come first and the NUL is byte 4.
    EXPECT_EQ(refusal("{\"a\":"), "not valid JSON at byte 6");
    EXPECT_EQ(refusal("\x01\x02garbage"), "not valid JSON at byte 1");
    EXPECT_EQ(refusal(std::string("[\"a\0b\"]", 7)), "not valid JSON at byte 4");
    EXPECT_EQ(refusal("[1e99999]"), "not valid JSON: a number out of range");
    // Nesting must be refused with an exception before it can exhaust the stack. The next line
    // shows that brackets inside a string do not count as depth.
    EXPECT_THROW(parse(std::string(100000, '[') + std::string(100000, ']')), DecodeError);
    EXPECT_NO_THROW(parse(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"));
    // A number beyond 64 bits parses, but no integer reader takes it.
    EXPECT_THROW(asInt(parse("123456789012345678901234567890"), "n"), DecodeError);
}

TEST(StrictJson, DumpIsCompactEscapesSlashesAndSurvivesInvalidUtf8) {
    Json object = {{"path", "/usr/bin/a b"}};
    EXPECT_EQ(dump(object), R"({"path":"\/usr\/bin\/a b"})");
    EXPECT_EQ(parse(dump(object)), object);

    // The literal is split because "\xffy" should end after ff and the y stand on its own; dump
    // must replace the bad byte and not throw.
    object["bad"] = std::string("x\xff" "y");
    std::string text;
    ASSERT_NO_THROW(text = dump(object));
    EXPECT_NE(text.find("x\xEF\xBF\xBDy"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::json
