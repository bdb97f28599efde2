/*
 * Checks what a script can read and write about the filter, the current profile and the way
 * profiles are switched. Values travel as four-character codes packed into 32-bit numbers; the
 * first test pins those numbers and their text forms. The fixture's tests write through the
 * scripting object, then look both at the store behind it and at the value read back. Codes and
 * profile names that are not known must leave the store as it was.
 */
#include <gtest/gtest.h>

#include "main/shell/app/ScriptingProperties.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::shell {
namespace {

TEST(ScriptCodeTest, FourCharactersBigEndian) {
    // The first character takes the highest byte and blanks fill the rest: 'o' 0x6F, 'n' 0x6E,
    // then 0x20 twice.
    EXPECT_EQ(scriptCode::on, 0x6F6E2020u);
    EXPECT_EQ(scriptCode::off, 0x6F666620u);
    EXPECT_EQ(scriptCode::onRemember, 0x6F6E7220u);
    EXPECT_EQ(scriptCode::offRemember, 0x6F666672u);
    EXPECT_EQ(scriptCode::none, 0x6E6F6E65u);
    EXPECT_EQ(scriptCode::automatic, 0x6175746Fu);
    EXPECT_EQ(scriptCode::manual, 0x6D616E75u);
    // As text, trailing blanks are optional.
    EXPECT_EQ(codeFromText("on"), scriptCode::on);
    EXPECT_EQ(codeFromText("on  "), scriptCode::on);
    EXPECT_EQ(codeFromText("onr "), scriptCode::onRemember);
    EXPECT_EQ(codeFromText("offr"), scriptCode::offRemember);
    // Nothing at all is refused rather than padded to four blanks.
    EXPECT_EQ(codeFromText(""), std::nullopt);
    EXPECT_EQ(codeFromText("offrr"), std::nullopt);
    // Two bytes would fit in a code, so it is the bytes outside ASCII that are refused here, not
    // the length.
    EXPECT_EQ(codeFromText("\xc3\xa9"), std::nullopt);
    EXPECT_EQ(textOfCode(scriptCode::on), "on");
    EXPECT_EQ(textOfCode(scriptCode::offRemember), "offr");
}

class ScriptingPropertiesTest : public ::testing::Test {
protected:
    ScriptingPropertiesTest() {
        TrafficProfile work;
        work.id = Uuid::random();
        work.name = "Work";
        store.profiles.push_back(work);
        store.currentNetworkKey = "wifi:Home";
    }
    // Three answers: empty when nothing was stored for this network, otherwise the stored state.
    // The key must equal the one set in the constructor.
    std::optional<bool> remembered() const {
        const auto& states = store.settings.rememberedNetworkStates;
        const auto it = states.find("wifi:Home");
        return it == states.end() ? std::nullopt : std::optional<bool>(it->second);
    }

    // Members are built in this order: the queues come from the clock, and the scripting object
    // refers to the store inside the state.
    test::VirtualTime time;
    test::StoreOnQueue state{time.makeQueue(), time.makeQueue()};
    QuorvelStore& store = state.store;
    ScriptingProperties scripting{store};
};

TEST_F(ScriptingPropertiesTest, FilterStatusCodesAndNetworkMemory) {
    EXPECT_EQ(scripting.filterStatus(), scriptCode::off);
    scripting.setFilterStatus(scriptCode::on);
    EXPECT_TRUE(store.isFilteringEnabled);
    // The plain codes move the switch without touching the network's memory.
    EXPECT_EQ(remembered(), std::nullopt);
    EXPECT_EQ(scripting.filterStatus(), scriptCode::on);

    scripting.setFilterStatus(scriptCode::offRemember);
    EXPECT_FALSE(store.isFilteringEnabled);
    EXPECT_EQ(remembered(), false);
    EXPECT_EQ(scripting.filterStatus(), scriptCode::off);

    scripting.setFilterStatus(scriptCode::onRemember);
    EXPECT_TRUE(store.isFilteringEnabled);
    EXPECT_EQ(remembered(), true);

    scripting.setFilterStatus(scriptCode::off);
    EXPECT_FALSE(store.isFilteringEnabled);
    // Still true from the onRemember step, although the filter is now off.
    EXPECT_EQ(remembered(), true);

    // "none" is a real code, but one for profile types, so it means nothing here.
    for (auto unknown : {fourChar("onn "), fourChar("none"), 0u}) scripting.setFilterStatus(unknown);
    EXPECT_FALSE(store.isFilteringEnabled);
}

TEST_F(ScriptingPropertiesTest, ProfileByNameIgnoringCaseMakesTheModeManual) {
    EXPECT_EQ(scripting.profile(), store.defaultProfile().name);
    scripting.setProfile("wORK");
    EXPECT_EQ(scripting.profile(), "Work");
    EXPECT_EQ(scripting.profileType(), scriptCode::manual);

    scripting.setProfile("Default");
    // Set after the profile, because choosing a profile makes the mode manual. The failed choice
    // below must change neither.
    scripting.setProfileType(scriptCode::none);
    scripting.setProfile("Nowhere");
    EXPECT_EQ(scripting.profile(), "Default");
    EXPECT_EQ(scripting.profileType(), scriptCode::none);
}

TEST_F(ScriptingPropertiesTest, ProfileTypeCodes) {
    for (auto [code, mode] : {std::pair{scriptCode::none, ProfileSwitchMode::none},
                              std::pair{scriptCode::automatic, ProfileSwitchMode::automatic},
                              std::pair{scriptCode::manual, ProfileSwitchMode::manual}}) {
        scripting.setProfileType(code);
        EXPECT_EQ(store.settings.profileSwitchMode, mode);
        EXPECT_EQ(scripting.profileType(), code);
    }
    // The loop ended on manual, which has to survive. "Auto" differs from the valid code only in
    // case, so codes are case-sensitive where profile names are not.
    scripting.setProfileType(fourChar("on  "));
    scripting.setProfileType(fourChar("Auto"));
    EXPECT_EQ(store.settings.profileSwitchMode, ProfileSwitchMode::manual);
}

}  // namespace
}  // namespace quorvel::shell
