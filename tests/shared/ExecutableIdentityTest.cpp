/*
 * Pins down how raw bytes naming an executable become text that can be compared. Ill-formed UTF-8
 * is replaced by U+FFFD first of all in validUtf8, and the expectations for trimmed and
 * executablePath show the same replacement in their results. The cases share no state, so each
 * expectation stands alone.
 */
#include <gtest/gtest.h>

#include "shared/ExecutableIdentity.h"

namespace quorvel::identity {
namespace {

TEST(ExecutableIdentity, ValidUtf8ReplacesEachMaximalIllFormedPart) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain/ascii", "plain/ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                     // truncated at the end
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                         // truncated three-byte form: one mark
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},     // a surrogate is three bad bytes
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                     // overlong slash
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

// Trimming works on whole code points: C2 A0 and E3 80 80 go as units, while the space inside "a
// b" stays. A bad byte turns into U+FFFD, which is not white space and therefore remains.
TEST(ExecutableIdentity, TrimsUnicodeWhiteSpaceAndLineBreaksOnly) {
    EXPECT_EQ(trimmed("  /usr/bin/x \n"), "/usr/bin/x");
    EXPECT_EQ(trimmed("\xC2\xA0/opt/a b\xE3\x80\x80"), "/opt/a b");  // no-break and ideographic spaces
    EXPECT_EQ(trimmed(" \t\r\n "), "");
    EXPECT_EQ(trimmed("\xFF "), "\xEF\xBF\xBD");
}

TEST(ExecutableIdentity, ExecutablePathDropsTheDeletedMarkAndMatchesEverywhere) {
    EXPECT_EQ(executablePath("/usr/lib/firefox/firefox (deleted)"), "/usr/lib/firefox/firefox");
    EXPECT_EQ(executablePath("/usr/bin/tool"), "/usr/bin/tool");
    // With no path in front of it the mark is not dropped; only the leading space goes, so the
    // result is never empty here.
    EXPECT_EQ(executablePath(" (deleted)"), "(deleted)");
    EXPECT_EQ(executablePath("/tmp/\xFFx"), "/tmp/\xEF\xBF\xBDx");
    EXPECT_EQ(processName("bash\n"), "bash");
}

}  // namespace
}  // namespace quorvel::identity
