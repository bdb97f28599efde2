/*
 * Tests the editable copy of the profiles behind the Profiles page. `load` takes the store's
 * profiles, the switch mode and the active profile; edits then act mostly on the selected profile
 * and stay in the draft until `merged` lays them over the store's profiles as they are by then.
 * Because the store can change in between, the tests check that profiles are found by identifier
 * and that values the user did not touch come from the store. Refused edits must leave both the
 * profiles and the selection as they were.
 */
#include "main/preferences/profiles/ProfilesDraft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::preferences {
namespace {

using Row = ProfilesDraft::SidebarRow;

// Only the first byte differs, so different numbers give different identifiers and a test can name
// a profile by a small number.
Uuid idOf(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = n;
    return Uuid(bytes);
}

// The network description follows the origin, as the subtitles and the checks on new profiles
// expect.
TrafficProfile profile(std::uint8_t n, std::string name, ProfileOrigin origin) {
    TrafficProfile p;
    p.id = idOf(n);
    p.name = std::move(name);
    p.origin = origin;
    p.networkTypeDescription = origin == ProfileOrigin::automatic ? "Wi-Fi" : "Manual";
    p.colorHex = "#2F80ED";
    return p;
}

CoalescedAppInfo resolved(std::string id, bool hidden = false) {
    CoalescedAppInfo info;
    info.id = std::move(id);
    info.isHidden = hidden;
    return info;
}

/// Default, one automatic and two user profiles; "Home" (automatic) is the one in force.
struct Fixture {
    TrafficProfile def = TrafficProfile::makeDefault({"/usr/bin/ssh"}, Date{100});
    TrafficProfile home = profile(2, "Home", ProfileOrigin::automatic);
    TrafficProfile work = profile(3, "Work", ProfileOrigin::userCreated);
    TrafficProfile travel = profile(4, "Travel", ProfileOrigin::userCreated);
    // Members are initialised in the order they are declared, so the four profiles must stand
    // above this list and `home` above `active`. Tests also rely on the positions: 1 is Home and 2
    // is Work.
    std::vector<TrafficProfile> store{def, home, work, travel};
    Uuid active = home.id;
    ProfilesDraft draft;

    // Nothing was selected before, so loading selects the active profile and each test starts on
    // Home.
    Fixture() { draft.load(store, ProfileSwitchMode::automatic, active); }
};

// A section's header appears only if the section has profiles, and header rows carry an empty
// identifier. The default stands first without a header, so a draft holding nothing else is a
// single row.
TEST(ProfilesDraft, SidebarListsTheDefaultThenEachNonEmptySection) {
    Fixture f;
    EXPECT_EQ(f.draft.sidebarRows(),
              (std::vector<Row>{{Row::Kind::profile, "", f.def.id},
                                {Row::Kind::header, "Automatically created", {}},
                                {Row::Kind::profile, "", f.home.id},
                                {Row::Kind::header, "User created", {}},
                                {Row::Kind::profile, "", f.work.id},
                                {Row::Kind::profile, "", f.travel.id}}));

    ProfilesDraft onlyDefault;
    onlyDefault.load({f.def}, ProfileSwitchMode::none, f.def.id);
    EXPECT_EQ(onlyDefault.sidebarRows(), (std::vector<Row>{{Row::Kind::profile, "", f.def.id}}));

    // The default keeps its own subtitle even when it is the active profile, as it is in this
    // call.
    EXPECT_EQ(ProfilesDraft::subtitle(f.def, f.def.id), "Default when no profiles in use");
    EXPECT_EQ(ProfilesDraft::subtitle(f.home, f.active), "Wi-Fi, Active");
    EXPECT_EQ(ProfilesDraft::subtitle(f.work, f.active), "Manual, Inactive");
}

TEST(ProfilesDraft, LoadKeepsTheSelectionWhileItsProfileExistsElseTakesTheActiveOne) {
    Fixture f;
    EXPECT_EQ(f.draft.selectedID(), f.home.id);
    // Selecting an unknown identifier is refused and leaves Work selected, which the next load
    // then keeps. Once a load no longer contains Work, the selection goes to the profile passed as
    // active, here the default.
    ASSERT_TRUE(f.draft.select(f.work.id));
    EXPECT_FALSE(f.draft.select(idOf(99)));
    f.draft.load(f.store, ProfileSwitchMode::automatic, f.active);
    EXPECT_EQ(f.draft.selectedID(), f.work.id);
    f.draft.load({f.def, f.home}, ProfileSwitchMode::automatic, f.def.id);
    EXPECT_EQ(f.draft.selectedID(), f.def.id);
}

TEST(ProfilesDraft, AddingTakesATrimmedUniqueNameAndSelectsTheNewProfile) {
    struct Case {
        const char* typed;
        ProfilesDraft::AddResult result;
    };
    const Case cases[] = {
        {"", ProfilesDraft::AddResult::emptyName},
        {" \t\n\u00a0", ProfilesDraft::AddResult::emptyName},  // only spaces, a no-break space too
        {"work", ProfilesDraft::AddResult::duplicateName},     // ignoring case
        {" WORK ", ProfilesDraft::AddResult::duplicateName},
        {"Default", ProfilesDraft::AddResult::duplicateName},
    };
    // A fresh fixture for each case, so the count of four and the selection on Home show that the
    // refused name changed nothing.
    for (const auto& c : cases) {
        Fixture f;
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(f.draft.addProfile(c.typed, {"/usr/bin/curl"}, idOf(50), Date{200}), c.result);
        EXPECT_EQ(f.draft.profiles().size(), 4u);
        EXPECT_EQ(f.draft.selectedID(), f.home.id);
    }

    Fixture f;
    // The spaces around the name are dropped before it is compared and stored. The identifier and
    // date are passed in, which lets the test predict the whole profile.
    ASSERT_EQ(f.draft.addProfile("  Office  ", {"/usr/bin/curl"}, idOf(50), Date{200}),
              ProfilesDraft::AddResult::added);
    const TrafficProfile* added = f.draft.selected();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->id, idOf(50));
    EXPECT_EQ(added->name, "Office");
    EXPECT_EQ(added->origin, ProfileOrigin::userCreated);
    EXPECT_EQ(added->networkTypeDescription, "Manual");
    EXPECT_EQ(added->allowedAppIDs, (std::set<std::string>{"/usr/bin/curl"}));
    EXPECT_EQ(added->colorHex, "#27AE60");
    EXPECT_EQ(added->lastResetDate, Date{200});
    EXPECT_EQ(f.draft.sidebarRows().back(), (Row{Row::Kind::profile, "", idOf(50)}));
}

// Renaming is looser than adding: Travel may become "Work" beside the existing Work, while
// `addProfile` would refuse that name. `renameSelected` refuses the default by itself and does not
// count on the caller having asked `canRenameSelected`.
TEST(ProfilesDraft, RenamingRefusesTheDefaultAndEmptyNamesButAllowsEqualOnes) {
    Fixture f;
    f.draft.select(f.def.id);
    EXPECT_FALSE(f.draft.canRenameSelected());
    EXPECT_FALSE(f.draft.renameSelected("Other"));
    EXPECT_EQ(f.draft.selected()->name, "Default");

    f.draft.select(f.travel.id);
    EXPECT_TRUE(f.draft.canRenameSelected());
    EXPECT_FALSE(f.draft.renameSelected("   "));
    EXPECT_EQ(f.draft.selected()->name, "Travel");
    EXPECT_TRUE(f.draft.renameSelected(" Work "));
    EXPECT_EQ(f.draft.selected()->name, "Work");
}

// Even the default can be duplicated. The copy takes over choices such as monitoring and the
// blocked applications, but gets its own identifier, becomes a user profile, and starts with no
// usage and the given reset date.
TEST(ProfilesDraft, DuplicatingCopiesTheSettingsIntoAFreshUserProfile) {
    Fixture f;
    f.draft.select(f.def.id);
    f.draft.setMonitorTraffic(true);
    f.draft.setAppAllowed("/usr/bin/git", false);
    ASSERT_TRUE(f.draft.duplicateSelected(idOf(60), Date{300}));
    const TrafficProfile* copy = f.draft.selected();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->id, idOf(60));
    EXPECT_EQ(copy->name, "Default Copy");
    EXPECT_EQ(copy->origin, ProfileOrigin::userCreated);
    EXPECT_EQ(copy->networkTypeDescription, "Manual");
    EXPECT_TRUE(copy->monitorTraffic);
    EXPECT_EQ(copy->blockedAppIDs, (std::set<std::string>{"/usr/bin/git"}));
    EXPECT_EQ(copy->colorHex, "#D9383A");
    EXPECT_EQ(copy->usedBytes, 0);
    EXPECT_EQ(copy->lastResetDate, Date{300});
}

TEST(ProfilesDraft, RemovingRefusesTheDefaultAndTheActiveProfile) {
    Fixture f;
    // Each is refused for its own reason: the default although it is not active, and Home because
    // it is.
    for (const Uuid id : {f.def.id, f.home.id}) {
        f.draft.select(id);
        EXPECT_FALSE(f.draft.canRemoveSelected(f.active));
        EXPECT_FALSE(f.draft.removeSelected(f.active));
    }
    EXPECT_EQ(f.draft.profiles().size(), 4u);
    f.draft.select(f.travel.id);
    ASSERT_TRUE(f.draft.removeSelected(f.active));
    EXPECT_EQ(f.draft.profiles().size(), 3u);
    EXPECT_EQ(f.draft.selectedID(), f.def.id);  // the first that is left
}

TEST(ProfilesDraft, ModeAndPopUpIndexesOutsideTheirListsChangeNothing) {
    Fixture f;
    f.draft.select(f.work.id);
    // The bad values lie just outside each list: units are 0 and 1, renewal periods 0 to 3, and
    // switch modes 0 to 2.
    for (const int bad : {-1, 2}) EXPECT_FALSE(f.draft.setLimitUnit(bad));
    for (const int bad : {-1, 4}) EXPECT_FALSE(f.draft.setRenewalPeriod(bad));
    EXPECT_EQ(f.draft.selected()->renewalPeriod, RenewalPeriod::monthly);
    EXPECT_FALSE(f.draft.setSwitchMode(3));
    EXPECT_FALSE(f.draft.setSwitchMode(-1));
    EXPECT_EQ(f.draft.switchMode(), ProfileSwitchMode::automatic);
    EXPECT_TRUE(f.draft.setSwitchMode(2));
    EXPECT_EQ(f.draft.switchMode(), ProfileSwitchMode::manual);

    // The unit changes, the number stays: 2 GB becomes 2 MB.
    f.draft.limitEditingEnded("2");
    ASSERT_TRUE(f.draft.setLimitUnit(0));
    EXPECT_EQ(f.draft.selected()->limitUnit, DataLimitUnit::mb);
    EXPECT_EQ(f.draft.selected()->limitValue, 2.0);
}

TEST(ProfilesDraft, LimitEditsFollowTheFieldRules) {
    Fixture f;
    f.draft.select(f.work.id);
    EXPECT_TRUE(f.draft.limitTextEdited("1,5"));
    EXPECT_EQ(f.draft.selected()->limitValue, 1.5);
    // 1.5 GB is 1,500,000,000 bytes, and the warning stands at 80 percent of that.
    EXPECT_EQ(f.draft.selected()->warningBytes(), 1200000000);  // the warning label follows
    // A zero while typing may be the start of "0.5", so the limit stays at 1.5; ending the edit
    // with it sets 1.
    EXPECT_FALSE(f.draft.limitTextEdited("0"));
    EXPECT_EQ(f.draft.selected()->limitValue, 1.5);
    f.draft.limitEditingEnded("0");
    EXPECT_EQ(f.draft.selected()->limitValue, 1.0);
    // 1e15 is held at 1e9. In GB that makes 1e18 bytes, below the 64-bit maximum of about 9.2e18,
    // where the typed number would have overflowed.
    f.draft.limitEditingEnded("1e15");
    f.draft.setLimitUnit(1);
    EXPECT_EQ(f.draft.selected()->limitBytes(), 1000000000000000000);  // 1e9 GB: inside 64 bits
}

// Plays both sides of a conflict. Fields the user edited win, other fields keep the store's newer
// values, a profile the user removed stays away, and one the store has gained since the load is
// kept.
TEST(ProfilesDraft, ApplyMergesTheEditsIntoTheStoresCurrentProfiles) {
    Fixture f;
    // The user edits Work's colour and limit, resets Home's usage, removes Travel, adds Office.
    f.draft.select(f.work.id);
    f.draft.setColor(RgbColor{0x12, 0xAB, 0xEF});
    f.draft.limitEditingEnded("5");
    f.draft.select(f.home.id);
    f.draft.resetUsage(Date{500});
    f.draft.select(f.travel.id);
    ASSERT_TRUE(f.draft.removeSelected(f.active));
    ASSERT_EQ(f.draft.addProfile("Office", {}, idOf(70), Date{400}), ProfilesDraft::AddResult::added);

    // Meanwhile the store counted usage, locked Work down and made a profile for a new network.
    auto now = f.store;
    now[2].usedBytes = 7000000000;
    now[2].lockdownActive = true;
    now[1].usedBytes = 123;
    const TrafficProfile cafe = profile(9, "Cafe", ProfileOrigin::automatic);
    now.push_back(cafe);

    // The store's order is kept without Travel, and the profile added in the draft follows at the
    // end, after Cafe.
    const auto merged = f.draft.merged(now);
    std::vector<std::string> names;
    for (const auto& p : merged) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Home", "Work", "Cafe", "Office"}));
    const TrafficProfile& work = merged[2];
    EXPECT_EQ(work.colorHex, "#12ABEF");
    EXPECT_EQ(work.limitValue, 5.0);
    EXPECT_EQ(work.usedBytes, 7000000000);  // not rolled back to the copy loaded earlier
    EXPECT_TRUE(work.lockdownActive);
    const TrafficProfile& home = merged[1];
    // The store counted 123 bytes in the meantime, but a reset is an edit like any other and so
    // sets the usage back to 0.
    EXPECT_EQ(home.usedBytes, 0);  // the user's reset wins
    EXPECT_EQ(home.lastResetDate, Date{500});
    EXPECT_EQ(merged[3], cafe);
}

// An application is in at most one of the two sets, so allowing it takes it out of the blocked
// one. `addApps` allows its applications and also marks them as added by hand, but passes over
// hidden ones: "/usr/lib/helper" ends up in no set.
TEST(ProfilesDraft, ApplicationSetsMoveBetweenAllowedAndBlocked) {
    Fixture f;
    f.draft.select(f.work.id);
    f.draft.setAppAllowed("/usr/bin/a", false);
    f.draft.setAppAllowed("/usr/bin/b", true);
    EXPECT_EQ(f.draft.selected()->blockedAppIDs, (std::set<std::string>{"/usr/bin/a"}));
    EXPECT_EQ(f.draft.selected()->allowedAppIDs, (std::set<std::string>{"/usr/bin/b"}));

    const CoalescedAppInfo a = resolved("/usr/bin/a"), hidden = resolved("/usr/lib/helper", true);
    ASSERT_TRUE(f.draft.addApps(f.work.id, {a, hidden}));
    const TrafficProfile& work = *f.draft.find(f.work.id);
    EXPECT_EQ(work.allowedAppIDs, (std::set<std::string>{"/usr/bin/a", "/usr/bin/b"}));
    EXPECT_TRUE(work.blockedAppIDs.empty());
    EXPECT_EQ(work.manuallyAddedAppIDs, (std::set<std::string>{"/usr/bin/a"}));

    // Removing clears the mark as well as the permission; a mark left behind would still name the
    // application in the profile.
    f.draft.removeApp("/usr/bin/a");
    EXPECT_EQ(f.draft.selected()->allowedAppIDs, (std::set<std::string>{"/usr/bin/b"}));
    EXPECT_TRUE(f.draft.selected()->manuallyAddedAppIDs.empty());
}

TEST(ProfilesDraft, AddingAppsAfterAReloadReachesTheProfileByIdOrNothing) {
    Fixture f;
    f.draft.select(f.travel.id);
    const Uuid chosenFor = f.travel.id;
    // The chooser is still open while the page reloads: Travel moved to another place, then went.
    f.draft.load({f.def, f.travel, f.home}, ProfileSwitchMode::automatic, f.active);
    const CoalescedAppInfo app = resolved("/usr/bin/a");
    // Travel was fourth and is now second, and the selection may have changed too, so only the
    // identifier remembered when the chooser opened still leads to the right profile.
    ASSERT_TRUE(f.draft.addApps(chosenFor, {app}));
    EXPECT_TRUE(f.draft.find(f.travel.id)->allowedAppIDs.contains("/usr/bin/a"));
    EXPECT_FALSE(f.draft.find(f.home.id)->allowedAppIDs.contains("/usr/bin/a"));

    // With Travel gone the call reports failure, and the applications must not land in whichever
    // profile is selected instead.
    f.draft.load({f.def, f.home}, ProfileSwitchMode::automatic, f.active);
    EXPECT_FALSE(f.draft.addApps(chosenFor, {app}));
    for (const auto& p : f.draft.profiles()) EXPECT_FALSE(p.allowedAppIDs.contains("/usr/bin/a")) << p.name;
}

}  // namespace
}  // namespace quorvel::preferences
