/*
 * Fixes the stored form of AppSettings: its keys, its defaults and the values it accepts. Reading
 * begins from the defaults, so a missing or null key keeps its default, while a present value of
 * the wrong type makes the whole read throw json::DecodeError. Numbers are stored without being
 * limited to a useful range; the last test shows the timeout index being corrected only when the
 * step is looked up.
 */
#include <gtest/gtest.h>

#include "main/core/AppSettings.h"

namespace quorvel {
namespace {

using json::Json;

// Every default as the file holds it; a missing setting reads as exactly this.
const char* const kDefaultDocument = R"({
    "openAtLogin":false,"flashMenuBarIcon":true,"showSpeedInMenuBar":true,"globalHotkeyEnabled":true,
    "blockedNotificationMode":"playSound","notificationSoundName":"Ping","notificationTimeoutIndex":2,
    "billStartDay":1,"focusDurationMinutes":25,"bypassDurationMinutes":15,"sortMode":"stateThenUsage",
    "counterTimeframe":"session","profileSwitchMode":"automatic","schedulerEnabled":false,
    "schedulerSuspended":false,"treatLocalAsLoopback":false,"blockLoopbackTraffic":false,
    "loopbackWhitelistAppIDs":[],"showLoopbackTraffic":false,"suspendOnUserSessionSwitch":false,
    "suppressMoveToApplicationsPrompt":false,"hasPromptedFirewallAuth":false,"hasMigratedTimeoutDefaultV2":false,
    "rememberedNetworkStates":{},"lastDayResetYMD":"","lastMonthResetYM":""})";

// The comparison covers the whole object, so a new setting that is written by default has to be
// added to kDefaultDocument as well. The two optional settings do not appear there because they
// are omitted while unset.
TEST(AppSettings, DefaultsAreWrittenUnderTheirKeysAndAnEmptyObjectReadsAsDefaults) {
    EXPECT_EQ(AppSettings().toJson(), json::parse(kDefaultDocument));
    EXPECT_EQ(AppSettings::fromJson(Json::object()), AppSettings());
}

TEST(AppSettings, NullKeepsTheDefaultOfThatKeyOnly) {
    Json object = json::parse(kDefaultDocument);
    // Here value refers to the element inside object, so the assignment changes the document
    // itself.
    for (auto& [key, value] : object.items()) value = nullptr;
    // The default document has no such key, so the loop above did not reach it.
    object["manualSelectedProfileID"] = nullptr;
    EXPECT_EQ(AppSettings::fromJson(object), AppSettings());

    // Two keys get real values while the rest stay null: showSpeedInMenuBar must still read as
    // true, its default.
    object["flashMenuBarIcon"] = false;
    object["sortMode"] = "name";
    const AppSettings s = AppSettings::fromJson(object);
    EXPECT_FALSE(s.flashMenuBarIcon);
    EXPECT_EQ(s.sortMode, AppSortMode::name);
    EXPECT_TRUE(s.showSpeedInMenuBar);
}

TEST(AppSettings, EveryFieldSurvivesAWriteAndRead) {
    AppSettings s;
    // Each field gets a value that differs from its default. A field forgotten in either toJson or
    // fromJson would come back as the default and break the comparison below, so a new field needs
    // a line here too.
    s.openAtLogin = true;
    s.flashMenuBarIcon = false;
    s.showSpeedInMenuBar = false;
    s.globalHotkeyEnabled = false;
    s.blockedNotificationMode = BlockedNotificationMode::showNotification;
    s.notificationSoundName = "Glass";
    s.notificationTimeoutIndex = 9;  // kept as is: only currentTimeoutStep clamps
    s.billStartDay = -5;
    s.focusDurationMinutes = 50;
    // The largest signed 64-bit value: it survives only if it is handled as an integer, since a
    // double cannot hold it exactly.
    s.bypassDurationMinutes = 9223372036854775807;
    s.sortMode = AppSortMode::recentActivity;
    s.counterTimeframe = CounterTimeframe::month;
    s.profileSwitchMode = ProfileSwitchMode::manual;
    s.manualSelectedProfileID = Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    s.schedulerEnabled = true;
    s.schedulerSuspended = true;
    s.treatLocalAsLoopback = true;
    s.blockLoopbackTraffic = true;
    s.loopbackWhitelistAppIDs = {"/usr/bin/z", "/usr/bin/a", "/usr/bin/z"};  // a list: order and repeats kept
    s.showLoopbackTraffic = true;
    s.suspendOnUserSessionSwitch = true;
    s.suppressMoveToApplicationsPrompt = true;
    s.hasPromptedFirewallAuth = true;
    s.hasMigratedTimeoutDefaultV2 = true;
    s.rememberedNetworkStates = {{"wifi:Home", true}, {"ethernet", false}};
    s.lastDayResetYMD = "2024-03-09";
    s.lastMonthResetYM = "2024-03";
    s.lockdownOverrideNetworkKey = "WiFi::Home::0d4b3c2a";

    const Json written = s.toJson();
    // The 26 keys of kDefaultDocument plus the two optional ones set above.
    EXPECT_EQ(written.size(), 28u);
    EXPECT_EQ(written["manualSelectedProfileID"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(written["loopbackWhitelistAppIDs"], Json::array({"/usr/bin/z", "/usr/bin/a", "/usr/bin/z"}));
    EXPECT_EQ(AppSettings::fromJson(written), s);
    // An unset optional is left out of the object, not written as null.
    EXPECT_FALSE(AppSettings().toJson().contains("manualSelectedProfileID"));
    EXPECT_FALSE(AppSettings().toJson().contains("lockdownOverrideNetworkKey"));

    Json lowerCase = written;
    // Identifiers are written in upper case but read in either case, and both spellings give the
    // same value.
    lowerCase["manualSelectedProfileID"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    EXPECT_EQ(AppSettings::fromJson(lowerCase).manualSelectedProfileID, s.manualSelectedProfileID);
}

TEST(AppSettings, APresentValueOfTheWrongTypeIsRefused) {
    // Enumeration names are case-sensitive, so "PlaySound" and "Day" are refused. 15.0 is refused
    // although it is whole, because it is not an integer in JSON. One bad element is enough to
    // refuse a list or a map.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"flashMenuBarIcon", "yes"},
        {"openAtLogin", 1},
        {"blockedNotificationMode", "PlaySound"},
        {"blockedNotificationMode", 1},
        {"notificationSoundName", false},
        {"notificationTimeoutIndex", 2.5},
        {"notificationTimeoutIndex", true},
        {"billStartDay", "1"},
        {"focusDurationMinutes", -1},
        {"bypassDurationMinutes", 15.0},
        {"sortMode", "unknown"},
        {"counterTimeframe", "Day"},
        {"profileSwitchMode", Json::object()},
        {"manualSelectedProfileID", "default"},
        {"loopbackWhitelistAppIDs", Json::array({"/a", 1})},
        {"loopbackWhitelistAppIDs", "/a"},
        {"rememberedNetworkStates", Json{{"wifi:Home", 1}}},
        {"rememberedNetworkStates", Json::array()},
        {"lastDayResetYMD", 20240309},
        {"lockdownOverrideNetworkKey", true},
    };
    for (const auto& [key, value] : cases) {
        // An empty object reads without error, so a throw can only come from the one key added
        // here.
        Json object = Json::object();
        object[key] = value;
        EXPECT_THROW(AppSettings::fromJson(object), json::DecodeError) << key << " = " << value.dump();
    }
    EXPECT_THROW(AppSettings::fromJson(Json::array()), json::DecodeError);
}

TEST(AppSettings, TimeoutStepClampsTheIndex) {
    struct Case {
        std::int64_t index;
        double seconds;
        const char* label;
        const char* description;
    };
    // There are eight steps, so indexes run from 0 to 7. Anything below takes step 0 and anything
    // above step 7: -3 gives 60 seconds, 12 gives the last step. The smallest 64-bit value checks
    // that the clamp works on the full signed width.
    const Case cases[] = {
        {2, 300, "5 m", "5 minutes"},
        {0, 60, "1 m", "1 minute"},
        {-3, 60, "1 m", "1 minute"},
        {5, 3600, "1 h", "1 hour"},
        {7, -1, "Once", "the rest of the session"},
        {12, -1, "Once", "the rest of the session"},
        {std::numeric_limits<std::int64_t>::min(), 60, "1 m", "1 minute"},
    };
    for (const Case& c : cases) {
        AppSettings s;
        s.notificationTimeoutIndex = c.index;
        const auto& step = s.currentTimeoutStep();
        EXPECT_EQ(step.seconds, c.seconds) << c.index;
        EXPECT_EQ(step.label, c.label) << c.index;
        EXPECT_EQ(step.description, c.description) << c.index;
    }
    // The settings store a position in this table, not a duration. Inserting or reordering steps
    // would change what saved indexes mean: the default index 2 stands for 300 seconds only while
    // that step is third. The final -1 marks the rest of the session and is no duration.
    std::vector<double> seconds;
    for (const auto& step : AppSettings::timeoutSteps) seconds.push_back(step.seconds);
    EXPECT_EQ(seconds, (std::vector<double>{60, 120, 300, 600, 1800, 3600, 10800, -1}));
}

}  // namespace
}  // namespace quorvel
