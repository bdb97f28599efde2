/*
 * Checks that colour text is read strictly, that it is written in one fixed form, and that the
 * written form reads back as the same colour.
 */
#include <gtest/gtest.h>

#include "main/core/RgbColor.h"

namespace quorvel {
namespace {

TEST(RgbColor, ReadsSixHexDigitsWithOptionalHashAndSurroundingBlanks) {
    const std::vector<std::pair<const char*, RgbColor>> accepted = {
        {"#2F80ED", {0x2F, 0x80, 0xED}},
        {"2F80ED", {0x2F, 0x80, 0xED}},
        {"  #2f80ed \n", {0x2F, 0x80, 0xED}},
        {"\t#D9383A\r\n", {0xD9, 0x38, 0x3A}},
        {"#000000", {0, 0, 0}},
        {"#FFFFFF", {255, 255, 255}},
    };
    for (const auto& [text, color] : accepted) EXPECT_EQ(RgbColor::fromHex(text), color) << text;

    // Signs and an 0x prefix are listed because common number parsers accept them; here each of
    // the six characters must be a hex digit.
    for (const char* text : {"", "#", "##2F80ED", "#2F80E", "#2F80EDA", "#2F80EG", "red", "#2F 80ED", "0x2F80ED",
                             "+2F80ED", "#-F80ED", "2F80ED#", "#2F80ED#"}) {
        EXPECT_EQ(RgbColor::fromHex(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(RgbColor, WritesUpperCaseAndReadsItsOwnTextBack) {
    EXPECT_EQ((RgbColor{0x2F, 0x80, 0xED}).hexString(), "#2F80ED");
    // Small components keep two digits: 0 becomes 00 and 10 becomes 0A.
    EXPECT_EQ((RgbColor{0, 10, 255}).hexString(), "#000AFF");
    for (const char* text : {"#d9383a", "#D9383A", "#00ff7f"}) {
        const auto color = RgbColor::fromHex(text);
        // Stops here on a failed read, since the next line dereferences the result.
        ASSERT_TRUE(color);
        EXPECT_EQ(RgbColor::fromHex(color->hexString()), color);
    }
}

}  // namespace
}  // namespace quorvel
