/*
 * Checks how a traffic profile turns its settings into byte limits, a usage fraction and a colour,
 * and how it survives the trip to JSON and back. The arithmetic tests set fields on a bare
 * profile; most JSON tests start from one complete sample and spoil or vary a part of it. The two
 * directions differ in strictness: the reader refuses missing, null or mistyped values, while the
 * writer replaces numbers the reader could not take.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/core/Saturating.h"
#include "main/core/TrafficProfile.h"
#include "tests/main/core/RecordFixtures.h"

namespace quorvel {
namespace {

using json::Json;

using saturating::kMax;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The exact key set of a written profile. The writing test compares it for equality and the
// required-key test removes or nulls each entry, so a new field must be added here too.
const std::set<std::string> kKeys = {
    "id", "name", "origin", "networkTypeDescription", "allowedAppIDs", "blockedAppIDs", "manuallyAddedAppIDs",
    "monitorTraffic", "limitValue", "limitUnit", "renewalPeriod", "warningRatio", "showInSelectionMenu",
    "colorHex", "usedBytes", "lastResetDate", "warningNotified", "lockdownActive", "lockdownOverridden"};

// The limit is value times a decimal unit, cut to a whole number and raised to at least 1000000.
// The warning is taken from that finished limit: 0.5 MB gives 500000, is raised to 1000000, and at
// 0.8 warns at 800000. The ratio is held between 0 and 1.
TEST(TrafficProfile, LimitAndWarningBytes) {
    struct Case {
        double limitValue;
        DataLimitUnit unit;
        double warningRatio;
        std::int64_t limitBytes;
        std::int64_t warningBytes;
    };
    // 2.01 has no exact double, so its product lands just under 2010000000 and is cut to
    // 2009999999. A saturated limit rounds up to 2^63 when converted to double, which is why half
    // of it is exactly 4611686018427387904.
    const Case cases[] = {
        {1.0, DataLimitUnit::gb, 0.8, 1000000000, 800000000},
        {0.5, DataLimitUnit::mb, 0.8, 1000000, 800000},  // below the one-megabyte floor
        {2.5, DataLimitUnit::mb, 0.5, 2500000, 1250000},
        {1.0000009, DataLimitUnit::mb, 1.0, 1000000, 1000000},  // truncated, not rounded
        {2.01, DataLimitUnit::gb, 1.0, 2009999999, 2009999999},
        {0, DataLimitUnit::gb, 0.8, 1000000, 800000},
        {-3, DataLimitUnit::gb, 0.8, 1000000, 800000},
        {10, DataLimitUnit::mb, -0.2, 10000000, 0},
        {10, DataLimitUnit::mb, 1.7, 10000000, 10000000},
        // Products beyond the 64-bit range, or not numbers at all, saturate.
        {1e10, DataLimitUnit::gb, 1.0, kMax, kMax},
        {1e10, DataLimitUnit::gb, 0.5, kMax, 4611686018427387904},
        {kInf, DataLimitUnit::mb, 0.8, kMax, 7378697629483821056},
        {-kInf, DataLimitUnit::mb, 0.8, 1000000, 800000},
        {kNaN, DataLimitUnit::gb, 0.8, 1000000, 800000},
        {1.0, DataLimitUnit::gb, kNaN, 1000000000, 0},
        {1.0, DataLimitUnit::gb, kInf, 1000000000, 1000000000},
    };
    for (const Case& c : cases) {
        TrafficProfile p;
        p.limitValue = c.limitValue;
        p.limitUnit = c.unit;
        p.warningRatio = c.warningRatio;
        EXPECT_EQ(p.limitBytes(), c.limitBytes) << c.limitValue << " " << stringValue(c.unit);
        EXPECT_EQ(p.warningBytes(), c.warningBytes) << c.limitValue << " ratio " << c.warningRatio;
    }
}

// Used bytes over the limit: 250000000 / 1000000000 = 0.25. A negative count gives a negative
// fraction, so callers can't assume a range of 0 to 1.
TEST(TrafficProfile, UsageFractionIsCappedAtOneButNotBelow) {
    TrafficProfile p;
    p.limitValue = 1;
    p.limitUnit = DataLimitUnit::gb;
    p.usedBytes = 250000000;
    EXPECT_DOUBLE_EQ(p.usageFraction(), 0.25);
    p.usedBytes = 1000000001;
    EXPECT_EQ(p.usageFraction(), 1.0);
    p.usedBytes = kMax;
    EXPECT_EQ(p.usageFraction(), 1.0);
    p.usedBytes = -500000000;
    EXPECT_DOUBLE_EQ(p.usageFraction(), -0.5);
}

// Surrounding whitespace and the case of hex digits don't matter. Malformed text gives the
// fallback colour instead of an error.
TEST(TrafficProfile, ColourFallsBackToTheThemeRed) {
    TrafficProfile p;
    p.colorHex = " #2f80ED\n";
    EXPECT_EQ(p.color(), DisplayColor(RgbColor{0x2F, 0x80, 0xED}));
    for (const char* text : {"red", "#12345", "", "##2F80ED"}) {
        p.colorHex = text;
        EXPECT_EQ(p.color(), DisplayColor(SystemColor::red)) << text;
    }
}

TEST(TrafficProfile, DefaultProfile) {
    const TrafficProfile a = TrafficProfile::makeDefault({"/usr/bin/a", "quorvel.group.System"}, Date{100});
    EXPECT_EQ(a.id.string(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(a.name, "Default");
    EXPECT_EQ(a.origin, ProfileOrigin::defaultProfile);
    EXPECT_EQ(a.networkTypeDescription, "Default when no profiles in use");
    EXPECT_EQ(a.allowedAppIDs, (std::set<std::string>{"/usr/bin/a", "quorvel.group.System"}));
    EXPECT_TRUE(a.blockedAppIDs.empty());
    EXPECT_TRUE(a.manuallyAddedAppIDs.empty());
    EXPECT_FALSE(a.monitorTraffic);
    EXPECT_EQ(a.limitValue, 1.0);
    EXPECT_EQ(a.limitUnit, DataLimitUnit::gb);
    EXPECT_EQ(a.renewalPeriod, RenewalPeriod::monthly);
    EXPECT_EQ(a.warningRatio, 0.8);
    EXPECT_TRUE(a.showInSelectionMenu);
    EXPECT_EQ(a.colorHex, "#D9383A");
    EXPECT_EQ(a.usedBytes, 0);
    EXPECT_EQ(a.lastResetDate, Date{100});
    EXPECT_FALSE(a.warningNotified || a.lockdownActive || a.lockdownOverridden);

    // The id is fixed, so a second default profile has the same identity whatever its applications
    // and date.
    const TrafficProfile b = TrafficProfile::makeDefault({}, Date{250});
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.lastResetDate, Date{250});
}

TEST(TrafficProfile, WritesEveryKeyAndReadsItBack) {
    const TrafficProfile p = test::sampleProfile();
    const Json object = p.toJson();
    EXPECT_EQ(test::keysOf(object), kKeys);
    EXPECT_EQ(object["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(object["limitUnit"], "MB");
    EXPECT_EQ(object["origin"], "automatic");
    EXPECT_EQ(object["blockedAppIDs"], Json::array({"/usr/bin/b"}));
    // Comparing whole profiles catches a field that is written but not read back.
    EXPECT_EQ(TrafficProfile::fromJson(object), p);
}

// Unknown keys are skipped, so state holding extra fields still loads.
TEST(TrafficProfile, ReadsLowerCaseIdentifiersAndCollapsesRepeatedStrings) {
    Json object = test::sampleProfile().toJson();
    object["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    object["allowedAppIDs"] = {"/a", "/b", "/a"};
    object["futureField"] = "ignored";
    const TrafficProfile p = TrafficProfile::fromJson(object);
    EXPECT_EQ(p.id, test::sampleProfile().id);
    EXPECT_EQ(p.allowedAppIDs, (std::set<std::string>{"/a", "/b"}));
}

TEST(TrafficProfile, EveryKeyIsRequiredAndNullIsAnError) {
    const Json complete = test::sampleProfile().toJson();
    for (const std::string& key : kKeys) {
        // A fresh copy each time leaves exactly one key wrong, so a throw can only come from that
        // key.
        Json missing = complete;
        missing.erase(key);
        EXPECT_THROW(TrafficProfile::fromJson(missing), json::DecodeError) << key;
        Json null = complete;
        null[key] = nullptr;
        EXPECT_THROW(TrafficProfile::fromJson(null), json::DecodeError) << key;
    }
}

// Enum texts are case-sensitive, and nothing is converted between booleans, numbers and strings: 0
// is not false, and true is not 1.
TEST(TrafficProfile, ValuesOfTheWrongTypeOrOutOfRangeAreRefused) {
    const std::vector<std::pair<const char*, Json>> cases = {
        {"id", "not-a-uuid"},
        {"origin", "Automatic"},
        {"origin", 1},
        {"limitUnit", "mb"},
        {"renewalPeriod", "yearly"},
        {"allowedAppIDs", Json::array({"/a", 5})},
        {"blockedAppIDs", "/a"},
        {"monitorTraffic", 0},
        {"limitValue", true},
        {"limitValue", "1.0"},
        {"limitValue", -1},
        {"limitValue", -0.5},
        {"warningRatio", false},
        {"usedBytes", 1.5},
        {"usedBytes", -1},
        {"lastResetDate", "yesterday"},
        {"colorHex", 0xD9383A},
    };
    const Json complete = test::sampleProfile().toJson();
    for (const auto& [key, value] : cases) {
        Json object = complete;
        object[key] = value;
        EXPECT_THROW(TrafficProfile::fromJson(object), json::DecodeError) << key << " = " << value.dump();
    }
    // An integer is a valid number for a double field.
    Json object = complete;
    object["limitValue"] = 3;
    // Unlike a negative limit, a negative ratio is accepted on reading; warningBytes() later
    // treats it as 0.
    object["warningRatio"] = -2;
    EXPECT_EQ(TrafficProfile::fromJson(object).limitValue, 3.0);
}

// A limit or ratio that is not finite is written as 1.0 or 0.8, the default profile's values,
// while a negative limit or byte count becomes 0.
TEST(TrafficProfile, NumbersThatCouldNotBeReadBackAreNeverWritten) {
    struct Case {
        double limitValue;
        double warningRatio;
        std::int64_t usedBytes;
        double writtenLimit;
        double writtenRatio;
        std::int64_t writtenUsed;
    };
    const Case cases[] = {
        {kNaN, 0.5, 1, 1.0, 0.5, 1},
        {kInf, -kInf, 1, 1.0, 0.8, 1},
        {-4, kNaN, -9, 0.0, 0.8, 0},
    };
    for (const Case& c : cases) {
        TrafficProfile p = test::sampleProfile();
        p.limitValue = c.limitValue;
        p.warningRatio = c.warningRatio;
        p.usedBytes = c.usedBytes;
        // The detour through text matters because JSON has no spelling for NaN or infinity.
        const Json written = json::parse(json::dump(p.toJson()));
        const TrafficProfile read = TrafficProfile::fromJson(written);
        EXPECT_EQ(read.limitValue, c.writtenLimit) << c.limitValue;
        EXPECT_EQ(read.warningRatio, c.writtenRatio) << c.warningRatio;
        EXPECT_EQ(read.usedBytes, c.writtenUsed);
    }
}

}  // namespace
}  // namespace quorvel
