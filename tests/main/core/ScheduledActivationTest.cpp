/*
 * Checks the slot arithmetic and JSON form of a scheduled activation, where a day has 288 slots of
 * five minutes. The constructor brings slots into range, but the fields can be changed afterwards,
 * so the duration is also tested on values it would not let through. Reading accepts slots or
 * older quarter-hour keys and ends in the same clamped slots; writing produces slots alone.
 * Extreme 64-bit values appear throughout to show that no step overflows.
 */
#include <gtest/gtest.h>

#include "main/core/Saturating.h"
#include "main/core/ScheduledActivation.h"
#include "tests/main/core/RecordFixtures.h"

namespace quorvel {
namespace {

using json::Json;

using saturating::kMax;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The start is clamped to 0..287 first, then the end to start + 1..288, so at least one slot
// remains: 300..500 becomes 287..288 and 10..3 becomes 10..11. The weekday is kept unchecked, even
// 9.
TEST(ScheduledActivation, ConstructorClampsTheSlots) {
    struct Case {
        std::int64_t start, end, expectedStart, expectedEnd;
    };
    const Case cases[] = {
        {-4, 2, 0, 2},    {300, 500, 287, 288},  {10, 10, 10, 11},   {10, 3, 10, 11},
        {0, 288, 0, 288}, {287, 1000, 287, 288}, {kMin, kMin, 0, 1}, {kMax, kMax, 287, 288},
    };
    for (const Case& c : cases) {
        const ScheduledActivation a(Uuid(), 9, c.start, c.end, std::nullopt, std::nullopt);
        EXPECT_EQ(a.startSlot, c.expectedStart) << c.start << ".." << c.end;
        EXPECT_EQ(a.endSlot, c.expectedEnd) << c.start << ".." << c.end;
        EXPECT_EQ(a.weekday, 9);
    }
}

TEST(ScheduledActivation, DurationIsAtLeastOneSlot) {
    ScheduledActivation a(Uuid(), 0, 12, 18, std::nullopt, std::nullopt);
    EXPECT_EQ(a.durationSlots(), 6);
    // Direct assignment bypasses the constructor's clamping, so an empty or reversed range is
    // possible and still has to count as one slot.
    a.startSlot = 20;
    a.endSlot = 20;
    EXPECT_EQ(a.durationSlots(), 1);
    a.endSlot = 5;
    EXPECT_EQ(a.durationSlots(), 1);
    // The true difference does not fit into 64 bits; the result must be kMax, not a wrapped
    // number.
    a.startSlot = kMin;
    a.endSlot = kMax;
    EXPECT_EQ(a.durationSlots(), kMax);
}

// A slot is multiplied by five minutes: 157 gives 785 minutes, which is 13:05. Slot 288, the end
// of the day, reads as midnight, and so does a value outside the day.
TEST(ScheduledActivation, SlotTexts) {
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "12:00 AM"},  {1, "12:05 AM"},   {12, "1:00 AM"},  {143, "11:55 AM"}, {144, "12:00 PM"},
        {157, "1:05 PM"}, {287, "11:55 PM"}, {288, "12:00 AM"}, {500, "12:00 AM"}, {kMax, "12:00 AM"},
        {-5, "12:00 AM"}, {kMin, "12:00 AM"},
    };
    for (const auto& [slot, text] : cases) EXPECT_EQ(ScheduledActivation::formatSlot(slot), text) << slot;
}

TEST(ScheduledActivation, WeekdayNamesOnlyForZeroToSix) {
    EXPECT_EQ(ScheduledActivation::weekdayName(0), "Monday");
    EXPECT_EQ(ScheduledActivation::weekdayName(2), "Wednesday");
    EXPECT_EQ(ScheduledActivation::weekdayName(6), "Sunday");
    for (std::int64_t bad : {std::int64_t{7}, std::int64_t{-1}, kMax, kMin}) {
        EXPECT_EQ(ScheduledActivation::weekdayName(bad), std::nullopt) << bad;
    }
}

// A quarter is three slots, so quarters 4 and 6 become 12 and 18. A missing or null start counts
// as 0 and a missing or null end as one quarter after the start, which turns a lone 95 into
// 285..288. The usual clamping follows.
TEST(ScheduledActivation, ReadsSlotsOrOlderQuarterHours) {
    const std::vector<std::tuple<const char*, std::int64_t, std::int64_t>> cases = {
        {R"("startSlot":100,"endSlot":150)", 100, 150},
        {R"("startSlot":40,"endSlot":30)", 40, 41},
        {R"("startSlot":-7,"endSlot":999)", 0, 288},
        // Both slot keys win over the quarter keys.
        {R"("startSlot":1,"endSlot":2,"startQuarter":4,"endQuarter":6)", 1, 2},
        {R"("startQuarter":4,"endQuarter":6)", 12, 18},
        {R"("startQuarter":95)", 285, 288},
        {R"("startQuarter":96)", 287, 288},
        {R"("startQuarter":10,"endQuarter":2)", 30, 31},
        {R"("endQuarter":200)", 0, 288},
        {"", 0, 3},
        // One slot key alone is ignored.
        {R"("startSlot":40)", 0, 3},
        {R"("startSlot":40,"endSlot":null,"startQuarter":2)", 6, 9},
        {R"("startQuarter":null,"endQuarter":null)", 0, 3},
        // Quarters far outside a day must not overflow.
        {R"("startQuarter":9223372036854775807)", 287, 288},
        {R"("startQuarter":-9223372036854775808)", 0, 1},
        {R"("startQuarter":3074457345618258603,"endQuarter":-3074457345618258603)", 287, 288},
    };
    for (const auto& [keys, start, end] : cases) {
        std::string text = R"({"id":"11111111-2222-3333-4444-555555555555","weekday":2)";
        // The comma is added only with keys to follow; the row without keys would otherwise be
        // invalid JSON.
        if (*keys) text += std::string(",") + keys;
        text += "}";
        const ScheduledActivation a = ScheduledActivation::fromJson(json::parse(text));
        EXPECT_EQ(a.startSlot, start) << text;
        EXPECT_EQ(a.endSlot, end) << text;
        EXPECT_EQ(a.weekday, 2);
        EXPECT_EQ(a.profileID, std::nullopt);
    }
}

TEST(ScheduledActivation, WritesSlotsOnlyAndKeepsAnyWeekday) {
    // An older record is read and written back: quarters come out as slots, the null profile id is
    // left out, UUIDs turn upper case, and weekday -1 passes through unchanged.
    const Json legacy = json::parse(
        R"({"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","weekday":-1,"startQuarter":4,"endQuarter":6,
            "profileID":null,"repeatGroupID":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})");
    const Json written = ScheduledActivation::fromJson(legacy).toJson();
    EXPECT_EQ(written, json::parse(R"({"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","weekday":-1,"startSlot":12,
                                      "endSlot":18,"repeatGroupID":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})"));

    const ScheduledActivation full = test::sampleActivation();
    EXPECT_EQ(test::keysOf(full.toJson()),
              (std::set<std::string>{"id", "weekday", "startSlot", "endSlot", "profileID", "repeatGroupID"}));
    EXPECT_EQ(ScheduledActivation::fromJson(full.toJson()), full);
}

// Each text is valid JSON, so it is the content that gets refused. Null is an error for id and
// weekday, although it counts as missing for slots and quarters. Numbers written as 4.0 or 1e2 are
// refused despite being whole, because they are not written as integers.
TEST(ScheduledActivation, RefusesMissingIdentityAndWrongTypes) {
    const char* bad[] = {
        R"({"weekday":0,"startSlot":1,"endSlot":2})",
        R"({"id":null,"weekday":0})",
        R"({"id":"11111111-2222-3333-4444-555555555555"})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":null})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":1.5})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":true})",
        R"({"id":"not-a-uuid","weekday":0})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":0,"startSlot":"3","endSlot":4})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":0,"startSlot":3,"endSlot":4.0})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":0,"startQuarter":true})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":0,"endQuarter":1e2})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":0,"profileID":"x"})",
        R"({"id":"11111111-2222-3333-4444-555555555555","weekday":0,"repeatGroupID":5})",
        R"([])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(ScheduledActivation::fromJson(json::parse(text)), json::DecodeError) << text;
    }
}

}  // namespace
}  // namespace quorvel
