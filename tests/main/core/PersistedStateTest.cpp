/*
 * Tests the saved state's JSON form: what decode accepts, what encode writes, and that the two
 * undo each other. Two starting points feed the tests: a minimal text holding just the required
 * keys, and a fully populated state. Bad inputs are made by changing one thing in the minimal
 * object, so a rejection can be traced to that change. The last test repeats the round trip under
 * a locale with a decimal comma.
 */
#include <gtest/gtest.h>

#include "main/core/PersistedState.h"
#include "tests/main/core/CommaLocale.h"
#include "tests/main/core/RecordFixtures.h"

namespace quorvel {
namespace {

using json::Json;

// Holds exactly the five required top-level keys. An empty settings object is enough, because its
// members fall back to defaults.
const char* const kMinimal =
    R"({"settings":{},"profiles":[],"apps":[],"schedules":[],"lastFilteringEnabled":false})";

// Values are picked to expose lossy conversions: a fractional date, a byte count of 9000000000
// that doesn't fit in 32 bits, a history day of zero, and a second app entry with two optionals
// cleared, so both the set and the unset form are written.
PersistedState fullState() {
    PersistedState state;
    state.settings.billStartDay = 15;
    state.settings.manualSelectedProfileID = test::sampleProfile().id;
    state.profiles = {TrafficProfile::makeDefault({"/usr/bin/a"}, Date{1.25}), test::sampleProfile()};
    AppEntry second = test::sampleEntry();
    second.id = second.path = "/opt/Quorvel/bin/quorvel";
    second.iconPath.reset();
    second.lastBlockedAttemptDate.reset();
    state.apps = {test::sampleEntry(), second};
    state.schedules = {test::sampleActivation(),
                       ScheduledActivation(Uuid(), 7, 0, 288, std::nullopt, std::nullopt)};
    state.lastFilteringEnabled = true;
    state.dailyHistory = std::map<std::string, std::int64_t>{{"2024-03-08", 0}, {"2024-03-09", 9000000000}};
    state.blockedAttemptsTotal = 42;
    return state;
}

// Parses a fresh object on each call, so one case can't leak into another. The key is replaced if
// present and added if not, which lets it serve required and optional keys alike.
Json minimalWith(const char* key, const Json& value) {
    Json object = json::parse(kMinimal);
    object[key] = value;
    return object;
}

TEST(PersistedState, AMinimalFileReadsAsDefaults) {
    const PersistedState state = PersistedState::decode(kMinimal);
    EXPECT_EQ(state, PersistedState());
    EXPECT_EQ(state.dailyHistory, std::nullopt);
    EXPECT_EQ(state.blockedAttemptsTotal, std::nullopt);

    // An explicit null in an optional key reads as if the key were absent, and an unknown key is
    // skipped, so a file with extra keys still loads.
    const Json nulls = json::parse(
        R"({"settings":{},"profiles":[],"apps":[],"schedules":[],"lastFilteringEnabled":false,
            "dailyHistory":null,"blockedAttemptsTotal":null,"writtenByANewerBuild":{"x":1}})");
    EXPECT_EQ(PersistedState::decode(nulls.dump()), PersistedState());
}

TEST(PersistedState, RoundTripKeepsEveryValueAndTheTextIsStable) {
    const PersistedState state = fullState();
    const std::string text = state.encode();
    const PersistedState read = PersistedState::decode(text);
    EXPECT_EQ(read, state);
    // Encoding the decoded state must give the same text character for character, so key order and
    // number formatting have to be repeatable.
    EXPECT_EQ(read.encode(), text);

    const Json object = json::parse(text);
    // Comparing the whole set of keys catches an unexpected extra key as well as a missing one.
    EXPECT_EQ(test::keysOf(object), (std::set<std::string>{"settings", "profiles", "apps", "schedules",
                                                            "lastFilteringEnabled", "dailyHistory",
                                                            "blockedAttemptsTotal"}));
    EXPECT_EQ(object["dailyHistory"]["2024-03-09"], 9000000000);
    // An unset optional leaves its key out altogether; it isn't written as null.
    EXPECT_EQ(object["apps"][1].count("iconPath"), 0u);
    // Dates keep their fractions exactly.
    EXPECT_EQ(read.apps[0].lastActivityDate.secondsSinceReferenceDate, 700000000.123456789);
}

TEST(PersistedState, TextIsCompactWithEscapedSlashesAndNoNull) {
    const std::string text = fullState().encode();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // These are plain searches over the whole text, so a fixture string containing ": " or "null"
    // would fail them too.
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_NE(text.find(R"("path":"\/usr\/bin\/curl")"), std::string::npos);
    EXPECT_EQ(text.find("\"/"), std::string::npos);
    EXPECT_NE(text.find("6F9619FF-8B86-D011-B42D-00C04FC964FF"), std::string::npos);
}

// An empty history and a zero total are values, distinct from unset ones. They must be written and
// read back as present, or the final comparison would fail against nullopt.
TEST(PersistedState, HistoryAndTotalAreWrittenEvenWhenEmpty) {
    PersistedState state;
    state.dailyHistory.emplace();
    state.blockedAttemptsTotal = 0;
    const Json object = json::parse(state.encode());
    EXPECT_EQ(object["dailyHistory"], Json::object());
    EXPECT_EQ(object["blockedAttemptsTotal"], 0);
    EXPECT_EQ(PersistedState::decode(state.encode()), state);
}

TEST(PersistedState, ReadsEitherSlashFormAndLowerCaseIdentifiers) {
    Json object = json::parse(kMinimal);
    Json entry = test::sampleEntry().toJson();
    entry["lastBlockedAttemptDate"] = nullptr;
    object["apps"] = Json::array({entry});
    Json schedule = test::sampleActivation().toJson();
    // The id ends in a letter because digits alone wouldn't show the change to upper case that is
    // checked after rewriting.
    schedule["id"] = "11111111-2222-3333-4444-55555555555a";
    object["schedules"] = Json::array({schedule});
    object["settings"]["manualSelectedProfileID"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

    // nlohmann writes "/" unescaped; our own writer escapes it. Both must read the same.
    const PersistedState plain = PersistedState::decode(object.dump());
    const PersistedState escaped = PersistedState::decode(json::dump(object));
    EXPECT_EQ(plain, escaped);
    EXPECT_EQ(plain.apps.at(0).path, "/usr/bin/curl");
    EXPECT_EQ(plain.apps.at(0).lastBlockedAttemptDate, std::nullopt);

    // Writing normalises what was read: the null date loses its key and both identifiers come out
    // in upper case.
    const std::string rewritten = plain.encode();
    EXPECT_EQ(rewritten.find("lastBlockedAttemptDate"), std::string::npos);
    EXPECT_NE(rewritten.find("11111111-2222-3333-4444-55555555555A"), std::string::npos);
    EXPECT_NE(rewritten.find("\"manualSelectedProfileID\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\""),
              std::string::npos);
}

// Cases are gathered with a label and run in one loop, where the label identifies a failing case.
// Decoding is all or nothing: a single bad value throws DecodeError and no partial state is
// returned.
TEST(PersistedState, OneBadValueAnywhereRejectsTheWholeFile) {
    std::vector<std::pair<std::string, Json>> cases;
    // Each required top-level key missing or null.
    for (const char* key : {"settings", "profiles", "apps", "schedules", "lastFilteringEnabled"}) {
        Json missing = json::parse(kMinimal);
        missing.erase(key);
        cases.emplace_back(std::string("without ") + key, missing);
        cases.emplace_back(std::string("null ") + key, minimalWith(key, nullptr));
    }
    Json noDayBytes = test::sampleEntry().toJson();
    noDayBytes.erase("dayBytes");
    // The valid entry comes first, so a reader that kept the good entries and dropped the bad one
    // would be caught.
    cases.emplace_back("entry without dayBytes", minimalWith("apps", {test::sampleEntry().toJson(), noDayBytes}));
    Json lowerUnit = test::sampleProfile().toJson();
    lowerUnit["limitUnit"] = "mb";
    cases.emplace_back("unknown unit", minimalWith("profiles", {lowerUnit}));
    cases.emplace_back("unknown sort mode", minimalWith("settings", {{"sortMode", "byName"}}));
    // The nested braces build an array holding one object: the innermost pair is a member, the
    // next level the object, the outer level the array.
    cases.emplace_back("schedule without weekday",
                       minimalWith("schedules", {{{"id", "11111111-2222-3333-4444-555555555555"}}}));
    // Zero must not be taken for false; the flag has to be a JSON boolean.
    cases.emplace_back("filtering as a number", minimalWith("lastFilteringEnabled", 0));
    cases.emplace_back("settings as an array", minimalWith("settings", Json::array()));
    cases.emplace_back("apps as an object", minimalWith("apps", Json::object()));
    cases.emplace_back("negative history", minimalWith("dailyHistory", {{"2024-03-09", -1}}));
    cases.emplace_back("fractional history", minimalWith("dailyHistory", {{"2024-03-09", 1.5}}));
    cases.emplace_back("history as an array", minimalWith("dailyHistory", Json::array({1})));
    cases.emplace_back("total as a fraction", minimalWith("blockedAttemptsTotal", 1.5));
    cases.emplace_back("negative total", minimalWith("blockedAttemptsTotal", -3));
    cases.emplace_back("total as text", minimalWith("blockedAttemptsTotal", "3"));
    cases.emplace_back("top level array", Json::array());

    for (const auto& [what, object] : cases) {
        EXPECT_THROW(PersistedState::decode(object.dump()), json::DecodeError) << what;
    }
    // These can't go through a Json object, as some aren't JSON at all: plain words, an unclosed
    // object, bytes that aren't valid UTF-8. "null" and "42" do parse, but aren't objects.
    for (const char* text : {"", "not json", "{\"settings\":{}", "null", "42", "\xff\xfe"}) {
        EXPECT_THROW(PersistedState::decode(text), json::DecodeError) << text;
    }
}

TEST(PersistedState, WritesAndReadsNumbersTheSameUnderACommaLocale) {
    const PersistedState state = fullState();
    // Must be encoded before the locale object is built, since its constructor switches the whole
    // process. The destructor switches back, also when the test is skipped.
    const std::string inC = state.encode();
    test::CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // The date 1.25 shows the risk: locale-aware formatting would write 1,25, and locale-aware
    // parsing would stop at the point and read 1.
    EXPECT_EQ(state.encode(), inC);
    EXPECT_EQ(PersistedState::decode(inC), state);
}

}  // namespace
}  // namespace quorvel
