/*
 * Pins the strings, texts and unit sizes tied to the option enums, and equality of the scheduler
 * button state. Two templates walk the listed cases of an enum, one collecting the strings and one
 * converting them back, and the first test runs both over the same enums. The later tests cover
 * refused input, JSON conversion, display texts and captions that depend on several arguments.
 * Expected values are written out literally, so a changed stored string or wording fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/core/OptionEnums.h"
#include "main/core/SchedulerButtonState.h"

namespace quorvel {
namespace {

// Walks EnumCases in its listed order, so comparing the result with a literal list checks
// spelling, order and count in one step. The strings are copied into owning std::string elements.
template <typename E>
std::vector<std::string> stringValues() {
    std::vector<std::string> out;
    for (E e : EnumCases<E>::values) out.emplace_back(stringValue(e));
    return out;
}

// Turns each listed case into its string and back. It sees only what EnumCases lists, which is why
// the callers also compare the full list of strings. The string is streamed so that a failure
// names the case.
template <typename E>
void expectRoundTrip() {
    for (E e : EnumCases<E>::values) EXPECT_EQ(fromStringValue<E>(stringValue(e)), e) << stringValue(e);
}

TEST(OptionEnums, StringValuesInDeclarationOrderAndBackAgain) {
    EXPECT_EQ(stringValues<AppSortMode>(),
              (std::vector<std::string>{"dataUsage", "name", "recentActivity", "stateThenUsage"}));
    EXPECT_EQ(stringValues<CounterTimeframe>(), (std::vector<std::string>{"session", "day", "month"}));
    EXPECT_EQ(stringValues<ProfileSwitchMode>(), (std::vector<std::string>{"none", "automatic", "manual"}));
    EXPECT_EQ(stringValues<RenewalPeriod>(), (std::vector<std::string>{"manually", "daily", "weekly", "monthly"}));
    // The strings are upper case while the enumerators are mb and gb, so the stored form can't be
    // derived from the enumerator name.
    EXPECT_EQ(stringValues<DataLimitUnit>(), (std::vector<std::string>{"MB", "GB"}));
    EXPECT_EQ(stringValues<BlockedNotificationMode>(),
              (std::vector<std::string>{"none", "playSound", "sayAppName", "showNotification"}));
    EXPECT_EQ(stringValues<ProfileOrigin>(), (std::vector<std::string>{"defaultProfile", "automatic", "userCreated"}));
    EXPECT_EQ(stringValues<QuickPresetMode>(),
              (std::vector<std::string>{"normal", "deepWork", "ultraLowData", "blockAll", "allowAllBypass"}));
    EXPECT_EQ(allCases<QuickPresetMode>().front(), QuickPresetMode::normal);

    expectRoundTrip<AppSortMode>();
    expectRoundTrip<CounterTimeframe>();
    expectRoundTrip<ProfileSwitchMode>();
    expectRoundTrip<RenewalPeriod>();
    expectRoundTrip<DataLimitUnit>();
    expectRoundTrip<BlockedNotificationMode>();
    expectRoundTrip<ProfileOrigin>();
    expectRoundTrip<QuickPresetMode>();
}

TEST(OptionEnums, OnlyTheExactStringConstructsACase) {
    // The variants change letter case or add one space at either end: parsing neither trims nor
    // folds case, and gives nullopt instead of a nearest match.
    for (const char* text : {"StateThenUsage", "statethenusage", "stateThenUsage ", " stateThenUsage", ""}) {
        EXPECT_EQ(fromStringValue<AppSortMode>(text), std::nullopt) << '"' << text << '"';
    }
    for (const char* text : {"mb", "gb", "Mb", "MB ", "mB"}) {
        EXPECT_EQ(fromStringValue<DataLimitUnit>(text), std::nullopt) << text;
    }
    // The case name of a unit is not its string value.
    EXPECT_EQ(fromStringValue<DataLimitUnit>("GB"), DataLimitUnit::gb);
    EXPECT_EQ(fromStringValue<CounterTimeframe>("Session"), std::nullopt);
    // A shortened form of "defaultProfile" is refused too, so a partial match isn't enough.
    EXPECT_EQ(fromStringValue<ProfileOrigin>("default"), std::nullopt);
}

TEST(OptionEnums, ReadingFromJsonRefusesUnknownStringsAndOtherTypes) {
    using json::Json;
    EXPECT_EQ(json::asEnum<RenewalPeriod>(Json("weekly"), "r"), RenewalPeriod::weekly);
    // The first two are strings that name no case, one of them only by its capital W. The rest
    // have the wrong JSON type; the array holds a valid string, but it must not be unwrapped. The
    // bad value is dumped into the failure message.
    for (const Json& bad : {Json("Weekly"), Json("yearly"), Json(2), Json(true), Json::array({"weekly"})}) {
        EXPECT_THROW(json::asEnum<RenewalPeriod>(bad, "r"), json::DecodeError) << bad.dump();
    }
    // Writing goes through the string value, so the result is "MB" and not the enumerator name.
    EXPECT_EQ(json::fromEnum(DataLimitUnit::mb), Json("MB"));
}

TEST(OptionEnums, Texts) {
    EXPECT_EQ(title(AppSortMode::dataUsage), "Data usage");
    EXPECT_EQ(title(AppSortMode::name), "Name");
    EXPECT_EQ(title(AppSortMode::recentActivity), "Recent activity");
    EXPECT_EQ(title(AppSortMode::stateThenUsage), "State then usage");

    EXPECT_EQ(title(ProfileSwitchMode::none), "No");
    EXPECT_EQ(title(ProfileSwitchMode::automatic), "Automatically");
    EXPECT_EQ(title(ProfileSwitchMode::manual), "Manually");
    EXPECT_EQ(hint(ProfileSwitchMode::none),
              "Quorvel won't use profiles and the selected applications list will remain the same regardless of the "
              "network.");
    EXPECT_EQ(hint(ProfileSwitchMode::automatic),
              "Automatic selection uses your current network connectivity to automatically create and select "
              "profiles based on your usage.");
    EXPECT_EQ(hint(ProfileSwitchMode::manual),
              "Quorvel will use the profile you manually specify in the main window. No automatic switching will "
              "take place.");

    EXPECT_EQ(title(RenewalPeriod::manually), "Manually");
    EXPECT_EQ(title(RenewalPeriod::daily), "Daily");
    EXPECT_EQ(title(RenewalPeriod::weekly), "Weekly");
    EXPECT_EQ(title(RenewalPeriod::monthly), "Monthly");
    EXPECT_EQ(descriptionText(RenewalPeriod::manually), "Traffic counter is only reset manually");
    EXPECT_EQ(descriptionText(RenewalPeriod::daily), "Traffic will be reset every day at midnight");
    EXPECT_EQ(descriptionText(RenewalPeriod::weekly), "Traffic will be reset every week");
    EXPECT_EQ(descriptionText(RenewalPeriod::monthly), "Traffic will be reset every month");

    // The string_view members point at string literals, which last for the whole program, so the
    // views stay valid after the rows are copied into the vector.
    const std::vector<std::pair<QuickPresetMode, std::pair<std::string_view, SystemColor>>> presets = {
        {QuickPresetMode::normal, {"Standard", SystemColor::label}},
        {QuickPresetMode::deepWork, {"Focus", SystemColor::purple}},
        {QuickPresetMode::ultraLowData, {"Low Data", SystemColor::orange}},
        {QuickPresetMode::blockAll, {"Block All", SystemColor::red}},
        {QuickPresetMode::allowAllBypass, {"Bypass", SystemColor::green}},
    };
    for (const auto& [mode, expected] : presets) {
        EXPECT_EQ(shortTitle(mode), expected.first);
        EXPECT_EQ(accentColor(mode), expected.second) << expected.first;
    }

    // Units are decimal: a GB is 1000 MB, or 1000000000 bytes, not 1024 * 1024 * 1024 =
    // 1073741824.
    EXPECT_EQ(bytesPerUnit(DataLimitUnit::mb), 1000000);
    EXPECT_EQ(bytesPerUnit(DataLimitUnit::gb), 1000000000);
}

// In these rows the session caption follows the filtering flag and the month caption follows the
// billing start day. A start day of 1 or less reads "This Month", while 2 gives "Since day 2".
TEST(OptionEnums, CounterCaptions) {
    struct Case {
        CounterTimeframe timeframe;
        bool isFiltering;
        std::int64_t billStartDay;
        const char* expected;
    };
    // Rows on both sides of the boundary matter most: 1, 0 and -5 keep the plain month caption,
    // and 2 is the first day to be named. The last row is the largest 64-bit value; it must be
    // printed in full, neither narrowed to a smaller integer nor clamped to a month's length.
    const Case cases[] = {
        {CounterTimeframe::session, true, 1, "This Session"},
        {CounterTimeframe::session, false, 15, "Last Session"},
        {CounterTimeframe::day, false, 15, "Today"},
        {CounterTimeframe::month, true, 1, "This Month"},
        {CounterTimeframe::month, true, 0, "This Month"},
        {CounterTimeframe::month, true, -5, "This Month"},
        {CounterTimeframe::month, false, 2, "Since day 2"},
        {CounterTimeframe::month, true, 31, "Since day 31"},
        {CounterTimeframe::month, true, 9223372036854775807, "Since day 9223372036854775807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title(c.timeframe, c.isFiltering, c.billStartDay), c.expected) << c.billStartDay;
    }
}

TEST(SchedulerButtonState, EqualOnlyForTheSameCaseWithEqualTexts) {
    using S = SchedulerButtonState;
    // A default-constructed state equals the hidden one, so code that sets nothing starts out
    // hidden.
    EXPECT_EQ(S{}, S::hidden());
    EXPECT_EQ(S::idle("Mon 9:00 AM"), S::idle("Mon 9:00 AM"));
    EXPECT_NE(S::idle("Mon 9:00 AM"), S::idle("Tue 9:00 AM"));
    EXPECT_EQ(S::active("5:00 PM", "Work"), S::active("5:00 PM", "Work"));
    // This line and the next each change just one of the two texts, so an equality that skipped
    // either of them would fail.
    EXPECT_NE(S::active("5:00 PM", "Work"), S::active("5:00 PM", "Home"));
    EXPECT_NE(S::active("5:00 PM", "Work"), S::active("6:00 PM", "Work"));
    // Neither state is given a text here, so the case itself has to take part in the comparison.
    EXPECT_NE(S::hidden(), S::suspended());
    EXPECT_NE(S::idle(""), S::hidden());
}

}  // namespace
}  // namespace quorvel
