/*
 * Checks how an AppEntry becomes JSON and is read back, and how it reports its counters and rates.
 * The JSON cases start from the shared sample entry, convert it with toJson, then compare or alter
 * the object and pass it to fromJson, which gives back an equal entry or throws json::DecodeError.
 * The other cases build an entry in place and call its accessors directly.
 */
#include <gtest/gtest.h>

#include "main/core/AppEntry.h"
#include "tests/main/core/RecordFixtures.h"

namespace quorvel {
namespace {

using json::Json;

// Serves both as the expected output of an entry without optionals and as the list of keys to
// remove one by one. The two optionals and the two current rates are left out on purpose: the
// first may be absent, the second are not stored.
const std::set<std::string> kRequiredKeys = {
    "id", "name", "path", "isGroup", "allowBlocking", "isHidden",
    "manuallyAdded", "lastActivityDate", "sessionBytes", "dayBytes", "monthBytes", "loopbackSessionBytes",
    "loopbackDayBytes", "loopbackMonthBytes"};

TEST(AppEntry, WritesExactlyTheStoredKeysAndReadsThemBack) {
    AppEntry entry = test::sampleEntry();
    // Rates other than zero, so that a stored rate would show as an extra key.
    entry.currentDownloadBps = 700;
    entry.currentUploadBps = 300;
    const Json object = entry.toJson();

    std::set<std::string> expected = kRequiredKeys;
    expected.insert({"iconPath", "lastBlockedAttemptDate"});
    EXPECT_EQ(test::keysOf(object), expected);

    // Reading leaves both rates at 0, so the entry read back equals this copy and not the
    // original.
    AppEntry withoutRates = entry;
    withoutRates.currentDownloadBps = 0;
    withoutRates.currentUploadBps = 0;
    EXPECT_EQ(AppEntry::fromJson(object), withoutRates);
}

TEST(AppEntry, OptionalsAreOmittedWhenNoneAndNullReadsAsNone) {
    AppEntry entry = test::sampleEntry();
    entry.iconPath.reset();
    entry.lastBlockedAttemptDate.reset();
    Json object = entry.toJson();
    EXPECT_EQ(test::keysOf(object), kRequiredKeys);
    EXPECT_EQ(AppEntry::fromJson(object), entry);

    object["iconPath"] = nullptr;
    object["lastBlockedAttemptDate"] = nullptr;
    object["currentDownloadBps"] = 5000;  // never stored: ignored like any unknown key
    object["somethingNew"] = {1, 2};
    EXPECT_EQ(AppEntry::fromJson(object), entry);
}

TEST(AppEntry, EveryRequiredKeyMustBePresentAndNotNull) {
    const Json complete = test::sampleEntry().toJson();
    for (const std::string& key : kRequiredKeys) {
        Json missing = complete;
        missing.erase(key);
        EXPECT_THROW(AppEntry::fromJson(missing), json::DecodeError) << key;
        // A fresh copy, so that null is tried on its own and not on the object that already lacks
        // the key.
        Json null = complete;
        null[key] = nullptr;
        EXPECT_THROW(AppEntry::fromJson(null), json::DecodeError) << key;
    }
}

TEST(AppEntry, ValuesOfTheWrongTypeAreRefused) {
    // Many of these are near misses: 1 for a boolean, true for a number, 5.5 for a whole count.
    // 9223372036854775808 is one more than the largest signed 64-bit value.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"id", 5},
        {"name", false},
        {"isGroup", 1},
        {"iconPath", Json::array({"/a"})},
        {"lastActivityDate", true},
        {"lastActivityDate", "2024-01-01"},
        {"lastBlockedAttemptDate", false},
        {"sessionBytes", true},
        {"dayBytes", 5.5},
        {"monthBytes", -1},
        {"loopbackDayBytes", "5"},
        {"loopbackMonthBytes", 9223372036854775808ULL},
    };
    const Json complete = test::sampleEntry().toJson();
    for (const auto& [key, value] : cases) {
        // Only one key is wrong at a time, so the throw can be put down to it.
        Json object = complete;
        object[key] = value;
        EXPECT_THROW(AppEntry::fromJson(object), json::DecodeError) << key << " = " << value.dump();
    }
    EXPECT_THROW(AppEntry::fromJson(Json::array()), json::DecodeError);
}

TEST(AppEntry, CounterFamiliesStaySeparate) {
    // Six different values, so that an accessor returning a neighbouring counter is noticed.
    const AppEntry e{.sessionBytes = 1, .dayBytes = 2, .monthBytes = 3, .loopbackSessionBytes = 10,
                     .loopbackDayBytes = 20, .loopbackMonthBytes = 30};
    EXPECT_EQ(e.bytes(CounterTimeframe::session), 1);
    EXPECT_EQ(e.bytes(CounterTimeframe::day), 2);
    EXPECT_EQ(e.bytes(CounterTimeframe::month), 3);
    EXPECT_EQ(e.loopbackBytes(CounterTimeframe::session), 10);
    EXPECT_EQ(e.loopbackBytes(CounterTimeframe::day), 20);
    EXPECT_EQ(e.loopbackBytes(CounterTimeframe::month), 30);
}

TEST(AppEntry, TotalRateSaturates) {
    EXPECT_EQ((AppEntry{.currentDownloadBps = 700, .currentUploadBps = 300}).totalCurrentBps(), 1000);
    // The exact sum would be one past the largest signed 64-bit value; the total stops at that
    // maximum instead of wrapping to a negative rate.
    EXPECT_EQ((AppEntry{.currentDownloadBps = 9223372036854775807, .currentUploadBps = 1}).totalCurrentBps(),
              9223372036854775807);
}

TEST(AppEntry, ValuesThatCouldNotBeReadBackAreNeverWritten) {
    AppEntry entry = test::sampleEntry();
    // A required key has to stay, so the negative count becomes 0 and the NaN date 0.0. The
    // optional date can simply be left out.
    entry.dayBytes = -40;
    entry.lastActivityDate = Date{std::numeric_limits<double>::quiet_NaN()};
    entry.lastBlockedAttemptDate = Date{std::numeric_limits<double>::infinity()};
    const Json object = entry.toJson();
    EXPECT_EQ(object["dayBytes"], 0);
    EXPECT_EQ(object["lastActivityDate"], 0.0);
    EXPECT_FALSE(object.contains("lastBlockedAttemptDate"));
    // Goes through text as well, since JSON text has no form for NaN or infinity.
    EXPECT_NO_THROW(AppEntry::fromJson(json::parse(json::dump(object))));
}

}  // namespace
}  // namespace quorvel
