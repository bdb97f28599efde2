#include "main/preferences/profiles/LimitText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <optional>
#include <string>

namespace quorvel::preferences {
namespace {

struct TextCase {
    const char* text;
    std::optional<double> live;  // what typing it sets; none: the limit stays
    double end;                  // what ending the edit with it sets
};

TEST(LimitText, TypedTextSetsTheLimitWhileTypingAndAtTheEnd) {
    const TextCase cases[] = {
        {"1,5", 1.5, 1.5},          // a decimal comma
        {" 2.5\n", 2.5, 2.5},       // white space around it
        {"+3", 3.0, 3.0},           // a sign from_chars alone would refuse
        {".5", 0.5, 0.5},           {"5.", 5.0, 5.0},
        {"1e3", 1000.0, 1000.0},    {"0.01", 0.1, 0.1},  // raised to the smallest limit
        {"0", std::nullopt, 1.0},   {"-3", std::nullopt, 1.0},
        {"", std::nullopt, 1.0},    {"abc", std::nullopt, 1.0},
        {"1.2.3", std::nullopt, 1.0},  {"1,000.5", std::nullopt, 1.0},  // two separators
        {"1 000", std::nullopt, 1.0},  {"0x10", std::nullopt, 1.0},
        {"inf", std::nullopt, 1.0},    {"nan", std::nullopt, 1.0},
        {"1e400", std::nullopt, 1.0},  // too large to hold: no number
        {"1e", std::nullopt, 1.0},     {".", std::nullopt, 1.0},
        // Huge but finite: held at 1e9, so even in GB the byte count stays inside 64 bits.
        {"99999999999999999999", 1e9, 1e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(LimitText::live(c.text), c.live);
        EXPECT_EQ(LimitText::end(c.text), c.end);
    }
}

TEST(LimitText, ShowsWholeNumbersWithoutAndOthersWithOneDecimal) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"}, {1.5, "1.5"}, {2.75, "2.8"}, {0.1, "0.1"}, {1e9, "1000000000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(LimitText::format(value), text) << value;
}

TEST(LimitText, IgnoresTheProcessLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool comma = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            comma = true;
            break;
        }
    }
    if (!comma) GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(LimitText::format(1.5), "1.5");
    EXPECT_EQ(LimitText::live("1.5"), 1.5);
    EXPECT_EQ(LimitText::live("1,5"), 1.5);
    std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
}  // namespace quorvel::preferences
