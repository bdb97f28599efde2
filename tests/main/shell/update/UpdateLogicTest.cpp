// The update check's decisions without a network: version order, the feed's form, and when a
// launch check is due.

#include <gtest/gtest.h>

#include "main/shell/update/Links.h"
#include "main/shell/update/UpdateDecision.h"
#include "main/shell/update/UpdateFeed.h"
#include "main/shell/update/VersionCompare.h"

namespace quorvel::shell {
namespace {

// Empty parts are dropped, not counted as zero: "1..2" equals "1.2", whereas 1.0.2 would be
// smaller. A part counts only if the whole of it is a number, so "1 " is 0 and not 1, while one
// leading sign is accepted. The twenty nines do not fit in 64 signed bits and also give 0, but the
// largest value that fits, 9223372036854775807, still compares exactly.
TEST(CompareSemVer, OrdersPartByPartWithMissingAndUnreadablePartsAsZero) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.10", "2.9", 1},      {"2.9", "2.10", -1},       {"2.1", "2.1.0", 0},     {"2.1.0.1", "2.1", 1},
        {"3.0b", "3", 0},        {"1..2", "1.2", 0},        {".1.2.", "1.2", 0},     {"", "0.0", 0},
        {"+3", "3", 0},          {"-1", "0", -1},           {"+-1", "0", 0},         {"+", "0", 0},
        {"0x10", "0", 0},        {" 1", "0", 0},            {"1 ", "0", 0},          {"99999999999999999999", "0", 0},
        {"9223372036854775807", "9223372036854775806", 1},  {"1.2.3", "1.2.4", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(compareSemVer(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// The version decides first: 2.3.1 with build 1 is newer, and 2.2.9 with build 900 is not. Only on
// a tie is the build compared, and equal builds are not newer. "2.3" ties with "2.3.0", so its
// build 239 loses to 240.
TEST(IsNewerRelease, TheBuildBreaksATieOfVersions) {
    const RunningVersion running{"2.3.0", "240"};
    auto release = [](const char* version, std::int64_t build) { return AppReleaseInfo{version, build, "", "", ""}; };
    EXPECT_TRUE(isNewerRelease(release("2.3.1", 1), running));
    EXPECT_TRUE(isNewerRelease(release("2.3.0", 241), running));
    EXPECT_FALSE(isNewerRelease(release("2.3.0", 240), running));
    EXPECT_FALSE(isNewerRelease(release("2.3", 239), running));
    EXPECT_FALSE(isNewerRelease(release("2.2.9", 900), running));
    // An unreadable running build counts 0, so any positive build of the same version is newer.
    EXPECT_TRUE(isNewerRelease(release("2.3.0", 1), RunningVersion{"2.3.0", "12a"}));
    EXPECT_FALSE(isNewerRelease(release("2.3.0", 0), RunningVersion{"2.3.0", ""}));
}

// Unknown members are passed over, both inside an entry and beside the entries, so a feed can gain
// fields without breaking this decoder. A null entry reads the same as an absent one.
TEST(UpdateFeed, DecodesAWellFormedFeed) {
    const auto feed = UpdateFeed::decode(R"({
        "quorvel": {"version": "2.3.0", "build": 240, "download_url": "https://example.org/d",
                    "release_notes_url": "https://example.org/n", "summary": "Faster.", "extra": [1, 2]},
        "wendlox": null,
        "other": "ignored"})");
    ASSERT_TRUE(feed);
    ASSERT_TRUE(feed->quorvel);
    EXPECT_EQ(*feed->quorvel, (AppReleaseInfo{"2.3.0", 240, "https://example.org/d", "https://example.org/n", "Faster."}));
    EXPECT_EQ(feed->quorvel->skipTag(), "2.3.0 (240)");
    EXPECT_FALSE(feed->wendlox);
}

TEST(UpdateFeed, TakesTheDocumentWholeOrNotAtAll) {
    // These are the members of a complete entry without the surrounding braces, so each row can
    // wrap them under a product name or cut them short.
    const std::string good =
        R"("version": "2.3.0", "build": 240, "download_url": "u", "release_notes_url": "n", "summary": "s")";
    struct Case {
        std::string text;
        bool decodes;
        bool hasQuorvel;
    };
    // A product may be missing or null, but an entry that is present needs every member with the
    // right type. Builds must be whole numbers in the signed 64-bit range: 240.5 is refused, and
    // so is 18446744073709551615, which is above the maximum of 9223372036854775807. The deeply
    // nested row must end in an ordinary refusal and not exhaust the stack.
    const Case cases[] = {
        {"{}", true, false},
        {R"({"quorvel": null})", true, false},
        {"{\"quorvel\": {" + good + "}}", true, true},
        {"{\"wendlox\": {" + good + "}}", true, false},
        // A faulty entry of the other product spoils the whole feed.
        {"{\"quorvel\": {" + good + R"(}, "wendlox": {"version": "1", "build": 1, "download_url": "u",
                                             "release_notes_url": "n"}})",
         false, false},
        {R"({"quorvel": {"build": 240, "download_url": "u", "release_notes_url": "n", "summary": "s"}})", false, false},
        {R"({"quorvel": {"version": null, "build": 240, "download_url": "u", "release_notes_url": "n", "summary": "s"}})",
         false, false},
        {R"({"quorvel": {"version": 2, "build": 240, "download_url": "u", "release_notes_url": "n", "summary": "s"}})",
         false, false},
        {R"({"quorvel": {"version": "2", "build": "240", "download_url": "u", "release_notes_url": "n", "summary": "s"}})",
         false, false},
        {R"({"quorvel": {"version": "2", "build": 240.5, "download_url": "u", "release_notes_url": "n", "summary": "s"}})",
         false, false},
        {R"({"quorvel": {"version": "2", "build": 18446744073709551615, "download_url": "u", "release_notes_url": "n",
             "summary": "s"}})",
         false, false},
        {R"({"quorvel": {"version": "2", "build": 1, "download_url": ["u"], "release_notes_url": "n", "summary": "s"}})",
         false, false},
        {R"({"quorvel": "2.3.0"})", false, false},
        {R"([{"quorvel": {}}])", false, false},
        {"\"quorvel\"", false, false},
        {"", false, false},
        {"{\"quorvel\": {" + good + "}", false, false},  // cut short
        {"{\"quorvel\": {" + good + "}} trailing", false, false},
        {"{\"summary\": \"\xff\xfe\"}", false, false},  // not UTF-8
        {std::string(50000, '[') + std::string(50000, ']'), false, false},  // deep nesting
    };
    for (const auto& c : cases) {
        const auto feed = UpdateFeed::decode(c.text);
        // The text is trimmed in the message because the nested row alone is 100000 characters
        // long.
        EXPECT_EQ(feed.has_value(), c.decodes) << c.text.substr(0, 200);
        // Rows that must not decode have no entry to look at, so their hasQuorvel value plays no
        // part.
        if (feed) {
            EXPECT_EQ(feed->quorvel.has_value(), c.hasQuorvel) << c.text.substr(0, 200);
        }
    }
}

TEST(WebLink, AdmitsOnlyAbsoluteHttpsAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/download/quorvel-2.3.0.deb", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"http://example.org/", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"mailto:support@example.org", false},
        {"https:///no-host", false},
        {"https://exa mple.org/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [text, admitted] : cases) EXPECT_EQ(webLink(text).has_value(), admitted) << text;
    // The wider rule adds mail addresses, which webLink() refuses in the table above, yet it still
    // keeps local files out.
    EXPECT_TRUE(mayOpenLink(QUrl("mailto:support@example.org"), LinkRule::webOrMail));
    EXPECT_FALSE(mayOpenLink(QUrl("file:///etc/passwd"), LinkRule::webOrMail));
}

// The comparison includes the limit: an age of 86400 seconds, 24 * 60 * 60, is due and 86399 is
// not. A future date gives a negative age, here -3600, which stays below the limit.
TEST(IsUpdateCheckDue, ADayAfterTheLastSuccessfulCheck) {
    const Date now{800000000.0};
    EXPECT_TRUE(isUpdateCheckDue(std::nullopt, now));
    EXPECT_FALSE(isUpdateCheckDue(now.addingSeconds(-86399), now));
    EXPECT_TRUE(isUpdateCheckDue(now.addingSeconds(-86400), now));
    // A date in the future counts as recent.
    EXPECT_FALSE(isUpdateCheckDue(now.addingSeconds(3600), now));
}

}  // namespace
}  // namespace quorvel::shell
