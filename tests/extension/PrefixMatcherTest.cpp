/*
 * Checks PrefixMatcher against a plain rule: a non-empty entry matches when the text starts with
 * it, or equals it. The first test pins down edge cases with answers written by hand. The second
 * builds random lists and compares the matcher with two simple loops over the entries, which
 * therefore have to stay independent of how the matcher works.
 */
#include <gtest/gtest.h>

#include <random>

#include "extension/PrefixMatcher.h"

namespace quorvel::extension {
namespace {

using Entries = std::vector<std::string>;

// The rule the matcher must keep, entry by entry.
bool someEntryStarts(const Entries& entries, std::string_view path) {
    for (const auto& e : entries) {
        // Every string starts with the empty one, so without the first check a single empty entry
        // would match all paths.
        if (!e.empty() && path.starts_with(e)) return true;
    }
    return false;
}
bool someEntryEquals(const Entries& entries, std::string_view name) {
    for (const auto& e : entries) {
        if (!e.empty() && name == e) return true;
    }
    return false;
}

TEST(PrefixMatcher, MatchesAsEachEntryWould) {
    // The first two entries nest, while the third shares the eight bytes "/usr/lib" with them and
    // then differs, so a search has to tell a nested entry from a mere neighbour.
    const Entries nested{"/usr/lib/", "/usr/lib/firefox/", "/usr/libexec", "/opt/a"};
    const std::string latin1 = "/opt/caf\xe9/";  // not UTF-8
    const struct {
        const char* what;
        Entries entries;
        std::string text;
        bool starts;
        bool equals;
    } cases[]{
        {"no entries", {}, "/usr/bin/curl", false, false},
        {"only an empty entry", {""}, "/usr/bin/curl", false, false},
        {"empty entry beside others", {"", "/usr/bin/"}, "/usr/bin/curl", true, false},
        {"empty text", {"/usr/bin/", "ssh"}, "", false, false},
        {"the entry itself", {"/usr/bin/curl"}, "/usr/bin/curl", true, true},
        {"longer entry than the text", {"/usr/bin/curl2"}, "/usr/bin/curl", false, false},
        {"shorter prefix of a nested pair", nested, "/usr/lib/python3/x", true, false},
        {"longer prefix of a nested pair", nested, "/usr/lib/firefox/firefox", true, false},
        {"sibling sharing the leading bytes", nested, "/usr/libexec/helper", true, false},
        {"sharing bytes, matching none", nested, "/usr/li", false, false},
        {"past a diverging byte", nested, "/usr/local/bin/x", false, false},
        {"raw bytes, no folder boundary", nested, "/opt/apple", true, false},
        {"process name", {"/usr/lib/firefox/", "ssh"}, "ssh", true, true},
        {"process name against a path", {"/usr/lib/firefox/", "ssh"}, "/usr/bin/ssh", false, false},
        {"a name entry starts a longer text", {"ssh"}, "sshd", true, false},
        {"name only as a whole", {"sshd"}, "ssh", false, false},
        {"case counts", {"/usr/bin/"}, "/USR/bin/x", false, false},
        {"bytes that are not UTF-8", {latin1, "/opt/caf"}, "/opt/caf\xe9/bin", true, false},
        {"bytes above 0x7f order after ASCII", {latin1, "/opt/cafe/"}, "/opt/caf\xe9", false, false},
        {"a high byte against ASCII", {latin1, "/opt/cafe/"}, "/opt/cafe/x", true, false},
        {"duplicates", {"/a/", "/a/", "/b/"}, "/b/c", true, false},
    };
    for (const auto& c : cases) {
        const PrefixMatcher matcher(c.entries);
        EXPECT_EQ(matcher.startsWithAny(c.text), c.starts) << c.what;
        EXPECT_EQ(matcher.equalsAny(c.text), c.equals) << c.what;
        // The list comes back as it was given, with its order, duplicates and empty entries kept.
        EXPECT_EQ(matcher.entries(), c.entries) << c.what;
    }
}

// Random lists over a few bytes, so that entries nest, share leading bytes and repeat often.
TEST(PrefixMatcher, AgreesWithTheEntryByEntryRuleOnRandomLists) {
    // The fixed seed gives the same lists on every run, so a failure can be repeated.
    std::mt19937 random(26);
    // The last two bytes are negative where char is signed, so mixing signed and unsigned order
    // would show.
    const std::string alphabet{'/', 'a', 'b', '\xff', '\x80'};
    const auto text = [&](std::size_t maxLength) {
        // Lengths run from 0 to maxLength inclusive, so empty entries and empty probes turn up
        // too.
        std::string s(random() % (maxLength + 1), ' ');
        for (char& c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        Entries entries(random() % 12);
        for (auto& e : entries) e = text(5);
        const PrefixMatcher matcher(entries);
        for (int probe = 0; probe < 50; ++probe) {
            // Probes may be two bytes longer than the longest possible entry, which leaves room
            // for true prefixes as well as whole matches.
            const std::string path = text(7);
            ASSERT_EQ(matcher.startsWithAny(path), someEntryStarts(entries, path)) << round << " " << path;
            ASSERT_EQ(matcher.equalsAny(path), someEntryEquals(entries, path)) << round << " " << path;
        }
    }
}

}  // namespace
}  // namespace quorvel::extension
