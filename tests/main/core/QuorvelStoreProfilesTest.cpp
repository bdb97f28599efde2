#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/core/PersistedState.h"
#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

Uuid idOf(const char* text) { return *Uuid::parse(text); }

const Uuid kHome = idOf("00000000-0000-0000-0000-0000000000A1");
const Uuid kWork = idOf("00000000-0000-0000-0000-0000000000A2");
const Uuid kCafe = idOf("00000000-0000-0000-0000-0000000000A3");
const Uuid kGone = idOf("00000000-0000-0000-0000-0000000000FF");
const Uuid kDefault = TrafficProfile::defaultProfileID();

TrafficProfile profile(Uuid id, std::string name, ProfileOrigin origin = ProfileOrigin::userCreated) {
    TrafficProfile p;
    p.id = id;
    p.name = std::move(name);
    p.origin = origin;
    p.colorHex = "#00AA00";
    return p;
}

TrafficProfile defaultOne() { return profile(kDefault, "Default", ProfileOrigin::defaultProfile); }

class ProfileResolution : public StoreFixture {};

TEST_F(ProfileResolution, FollowsOverrideModeNetworkAndManualChoice) {
    struct Case {
        const char* what;
        std::vector<TrafficProfile> profiles;
        ProfileSwitchMode mode;
        std::string network;
        std::optional<Uuid> manual;
        std::optional<Uuid> override;
        Uuid expected;
    };
    const std::vector<TrafficProfile> usual{defaultOne(), profile(kHome, "Home", ProfileOrigin::automatic),
                                            profile(kWork, "Work")};
    const Case cases[] = {
        {"none ignores a matching network", usual, ProfileSwitchMode::none, "Home", kWork, std::nullopt, kDefault},
        {"automatic matches the network name", usual, ProfileSwitchMode::automatic, "Home", {}, {}, kHome},
        {"automatic ignores case", usual, ProfileSwitchMode::automatic, "hOME", {}, {}, kHome},
        {"a user profile matches by name too", usual, ProfileSwitchMode::automatic, "work", {}, {}, kWork},
        {"the default profile matches by name", usual, ProfileSwitchMode::automatic, "DEFAULT", {}, {}, kDefault},
        {"automatic without a match", usual, ProfileSwitchMode::automatic, "Airport", {}, {}, kDefault},
        {"automatic ignores the manual choice", usual, ProfileSwitchMode::automatic, "Airport", kWork, {}, kDefault},
        {"the first of two equal names wins",
         {defaultOne(), profile(kCafe, "CAFÉ"), profile(kHome, "café")},
         ProfileSwitchMode::automatic, "Café", {}, {}, kCafe},
        {"an empty network name matches only an empty profile name", usual, ProfileSwitchMode::automatic, "", {}, {},
         kDefault},
        {"an empty profile name matches an empty network name",
         {defaultOne(), profile(kHome, "")}, ProfileSwitchMode::automatic, "", {}, {}, kHome},
        {"manual choice", usual, ProfileSwitchMode::manual, "Home", kWork, {}, kWork},
        {"manual choice of a deleted profile", usual, ProfileSwitchMode::manual, "Home", kGone, {}, kDefault},
        {"manual without a choice", usual, ProfileSwitchMode::manual, "Home", {}, {}, kDefault},
        {"the schedule overrides the mode", usual, ProfileSwitchMode::manual, "Home", kWork, kHome, kHome},
        {"an override of a deleted profile is ignored", usual, ProfileSwitchMode::manual, "", kWork, kGone, kWork},
        {"the default is found after other profiles",
         {profile(kWork, "Work"), defaultOne()}, ProfileSwitchMode::none, "", {}, {}, kDefault},
        {"without a default profile the first one stands in",
         {profile(kWork, "Work"), profile(kHome, "Home")}, ProfileSwitchMode::automatic, "Cafe", {}, {}, kWork},
    };
    QuorvelStore& s = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.profiles = c.profiles;
        s.settings.profileSwitchMode = c.mode;
        s.settings.manualSelectedProfileID = c.manual;
        s.currentNetworkName = c.network;
        s.schedulerOverrideProfileID = c.override;
        EXPECT_EQ(s.resolveActiveProfileID(), c.expected);
        // Resolving is a query: the stale choices stay stored.
        EXPECT_EQ(s.settings.manualSelectedProfileID, c.manual);
        EXPECT_EQ(s.schedulerOverrideProfileID, c.override);
    }
}

TEST_F(ProfileResolution, LoadingResolvesTheStoredManualChoice) {
    PersistedState state;
    state.settings.hasMigratedTimeoutDefaultV2 = true;
    state.settings.profileSwitchMode = ProfileSwitchMode::manual;
    state.settings.manualSelectedProfileID = kWork;
    state.profiles = {profile(kHome, "Home"), profile(kWork, "Work")};
    writeStateFile(state.encode());

    QuorvelStore& s = start();
    ASSERT_EQ(s.profiles.size(), 3u);
    EXPECT_EQ(s.profiles.front().id, kDefault);
    EXPECT_EQ(s.activeProfileID, kWork);
    EXPECT_EQ(s.activeProfile().name, "Work");
}

}  // namespace
}  // namespace quorvel::test
