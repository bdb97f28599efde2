/*
 * Checks how the store picks the active profile and how it reacts to a change of network,
 * schedule, settings or profile list. The shared rule is the resolution: an existing schedule
 * override first, then the choice of the switch mode, then the default profile. The tests set up a
 * store mostly by direct assignment, trigger an operation, and look at the resulting state, the
 * calls recorded by the engines, and the saves and announcements counted once the queue has run.
 * Those counts are part of what is checked, so setup has to be settled before the measured
 * operation and the queue drained after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/core/PersistedState.h"
#include "shared/ExecutableIdentity.h"
#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

// The parse result is dereferenced directly, so pass only well-formed UUID text.
Uuid idOf(const char* text) { return *Uuid::parse(text); }

const Uuid kWork = idOf("00000000-0000-0000-0000-0000000000A2");
const Uuid kCafe = idOf("00000000-0000-0000-0000-0000000000A3");
// No profile in these tests has this id, so it plays the deleted one.
const Uuid kGone = idOf("00000000-0000-0000-0000-0000000000FF");
const Uuid kDefault = TrafficProfile::defaultProfileID();

// Fields not set here keep their TrafficProfile defaults, limit and monitoring included; limited()
// builds on this where those matter.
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

// An override wins if its profile exists. Otherwise the mode decides: none gives the default,
// automatic the first profile whose name equals the network name ignoring case, manual the stored
// choice. If that finds no profile, the default one applies, or the first in the list when there
// is no default.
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
    // After the mode come network, manual choice, override and expected id. In "an override of a
    // deleted profile is ignored" the override is kGone and the manual choice kWork: the missing
    // override is passed over and the mode still gets its turn, so the result is kWork and not the
    // default.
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
        // One store serves all cases because each of them overwrites all five fields. Assigning
        // them directly also keeps the store from reacting to the change, so only the query itself
        // is exercised.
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

// The stored list has no default profile, so loading adds one in front and two become three. The
// manual choice has to be resolved against the loaded list without a network report to trigger it.
TEST_F(ProfileResolution, LoadingResolvesTheStoredManualChoice) {
    PersistedState state;
    state.settings.hasMigratedTimeoutDefaultV2 = true;
    state.settings.profileSwitchMode = ProfileSwitchMode::manual;
    state.settings.manualSelectedProfileID = kWork;
    state.profiles = {profile(kHome, "Home"), profile(kWork, "Work")};
    // Has to come before start(), because the store reads the file when it starts.
    writeStateFile(state.encode());

    QuorvelStore& s = start();
    ASSERT_EQ(s.profiles.size(), 3u);
    EXPECT_EQ(s.profiles.front().id, kDefault);
    EXPECT_EQ(s.activeProfileID, kWork);
    EXPECT_EQ(s.activeProfile().name, "Work");
}

/// What one operation left behind once the queues ran: file writes and announcements.
struct Effects {
    int writes = 0;
    int stateChanges = 0;
    friend bool operator==(const Effects&, const Effects&) = default;
};

// Lets a failed EXPECT_EQ print the two counts instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Effects& e) {
    return out << "{writes " << e.writes << ", state changes " << e.stateChanges << "}";
}

// Measures operations by the work they queue: a test settles its setup, runs the operation and
// calls effects(). Tables that need a clean start for each row go through fresh().
class StoreReactions : public StoreFixture {
protected:
    /// Runs what the last operations queued and reports their effects; the counts start again.
    Effects effects() {
        // Writes and announcements are counted only when the queue runs, so the order is drain,
        // read, settle. Settling before the read would lose the counts.
        time.drain();
        Effects e{writer.writes, stateChanges};
        settle();
        return e;
    }
    /// A store of its own for one case of a table: no state file from the case before.
    QuorvelStore& fresh() {
        // The order matters: a save still queued by the old store could write the state file again
        // after its removal. The engines outlive the store, so their recorded calls are cleared
        // separately. References returned by an earlier call are invalid from here on.
        time.drain();
        store.reset();
        std::filesystem::remove(statePath());
        engines.calls.clear();
        QuorvelStore& s = start();
        settle();
        return s;
    }
    // The store takes a changed key, not a changed name, as the sign of a new network, so tests
    // choose the two independently.
    void report(const std::string& name, const std::string& key, bool metered = false) {
        store->handleNetworkChange(name, "WiFi", key, metered);
    }
    // Compares exactly, unlike the store's own lookup, which ignores case, and gives null if no
    // profile has the name. The pointer goes into store->profiles, so fetch it again after
    // anything that may change the list.
    const TrafficProfile* named(const std::string& name) const {
        for (const auto& p : store->profiles) {
            if (p.name == name) return &p;
        }
        return nullptr;
    }
    /// A profile that monitors 1 MB with a warning at 80 %.
    static TrafficProfile limited(Uuid id, std::string name, std::int64_t used, bool lockdown, bool overridden) {
        TrafficProfile p = profile(id, std::move(name));
        p.monitorTraffic = true;
        p.limitValue = 1;
        // Megabytes are decimal here: the cases treat 1'000'000 used bytes as at the limit and
        // 999'999 as below it.
        p.limitUnit = DataLimitUnit::mb;
        p.usedBytes = used;
        p.lockdownActive = lockdown;
        p.lockdownOverridden = overridden;
        return p;
    }
};

// ---- Network reactions ---------------------------------------------------------------------------

TEST_F(StoreReactions, AutomaticModeAddsOneProfilePerNetworkName) {
    QuorvelStore& s = start();
    s.profiles.push_back(profile(kWork, "Lab"));
    settle();

    report("Office", "wifi::Office::1");
    ASSERT_EQ(s.profiles.size(), 3u);
    // A copy, since later reports may grow the vector and would leave a reference dangling.
    const TrafficProfile office = s.profiles.back();
    TrafficProfile expected;
    // The id is generated, so it is the one field taken from the result; the checks further down
    // make sure that it differs from the default profile's id and from the next added profile's.
    expected.id = office.id;
    expected.name = "Office";
    expected.origin = ProfileOrigin::automatic;
    expected.networkTypeDescription = "WiFi";
    expected.allowedAppIDs = s.coalescing.defaultWhitelist();
    expected.monitorTraffic = false;
    expected.limitValue = 1.0;
    expected.limitUnit = DataLimitUnit::gb;
    expected.renewalPeriod = RenewalPeriod::monthly;
    expected.warningRatio = 0.8;
    expected.showInSelectionMenu = true;
    expected.colorHex = "#2F80ED";
    expected.lastResetDate = time.now();
    EXPECT_EQ(office, expected);
    EXPECT_FALSE(s.coalescing.defaultWhitelist().empty());
    EXPECT_NE(office.id, kDefault);
    EXPECT_EQ(s.activeProfileID, office.id);

    time.advance(10);
    report("Office", "wifi::Office::1");
    report("OFFICE", "wifi::OFFICE::2");
    report("lab", "wifi::lab::3");  // a user profile of that name is chosen, none is added
    EXPECT_EQ(s.profiles.size(), 3u);
    EXPECT_EQ(s.activeProfileID, kWork);

    // A network without a name adds no profile and matches none here, so the default takes over
    // from Lab.
    report("", "ethernet::::4");
    EXPECT_EQ(s.profiles.size(), 3u);
    EXPECT_EQ(s.activeProfileID, kDefault);

    report("Airport", "wifi::Airport::5");
    ASSERT_EQ(s.profiles.size(), 4u);
    EXPECT_NE(s.profiles.back().id, office.id);
    // The usage period of an added profile starts when it is created, here ten seconds after
    // Office was added.
    EXPECT_EQ(s.profiles.back().lastResetDate, time.now());
}

// The mode is set explicitly because a new store starts in automatic mode. The network name is
// recorded in the other modes too, although it selects nothing there; a later switch to automatic
// can then use it without a new report.
TEST_F(StoreReactions, OnlyAutomaticModeAddsProfiles) {
    for (ProfileSwitchMode mode : {ProfileSwitchMode::none, ProfileSwitchMode::manual}) {
        SCOPED_TRACE(stringValue(mode));
        QuorvelStore& s = fresh();
        s.settings.profileSwitchMode = mode;
        report("Cafe", "wifi::Cafe::1");
        EXPECT_EQ(s.profiles.size(), 1u);
        EXPECT_EQ(s.activeProfileID, kDefault);
        EXPECT_EQ(s.currentNetworkName, "Cafe");
    }
}

TEST_F(StoreReactions, NetworkTextFromOutsideIsMadeValidBeforeItIsKept) {
    QuorvelStore& s = start();
    const std::string raw = "Caf\xE9\xFF";  // Latin-1 bytes from an access point
    // The expected text comes from validUtf8 itself, so the test does not fix what the bad bytes
    // turn into. The assertion after it only makes sure that there is something to change.
    const std::string clean = identity::validUtf8(raw);
    ASSERT_NE(clean, raw);
    s.handleNetworkChange(raw, "Wi\xC0" "Fi", "wifi::" + raw + "::1", false);
    // The repeat has to be recognised by its cleaned name: comparing the raw bytes with the stored
    // name would find nothing and add a third profile.
    s.handleNetworkChange(raw, "Wi\xC0" "Fi", "wifi::" + raw + "::1", false);

    ASSERT_EQ(s.profiles.size(), 2u);
    EXPECT_EQ(s.profiles.back().name, clean);
    EXPECT_EQ(s.profiles.back().networkTypeDescription, identity::validUtf8("Wi\xC0" "Fi"));
    EXPECT_EQ(s.currentNetworkName, clean);
    EXPECT_EQ(s.currentNetworkKey, identity::validUtf8("wifi::" + raw + "::1"));
    EXPECT_EQ(s.activeProfileID, s.profiles.back().id);

    // Draining the queue writes the state file that is read next.
    effects();
    const auto text = stateFileText();
    ASSERT_TRUE(text);
    const PersistedState saved = PersistedState::decode(*text);
    ASSERT_EQ(saved.profiles.size(), 2u);
    EXPECT_EQ(saved.profiles.back().name, clean);
}

TEST_F(StoreReactions, TheSameNetworkReportedAgainOnlySavesAndAnnounces) {
    QuorvelStore& s = start();
    s.profiles.push_back(limited(kHome, "Home", 2'000'000, true, true));
    report("Home", "wifi::Home::1");
    effects();
    // The first report brought a new key and thereby re-armed the lockdown, so the override has to
    // be set again. Index 1 is Home, right after the default profile.
    s.profiles[1].lockdownOverridden = true;
    // Things a new key would act on: a remembered state that differs, a metered network with
    // filtering off, an overridden lockdown over the limit.
    s.settings.rememberedNetworkStates["wifi::Home::1"] = true;
    ASSERT_FALSE(s.isFilteringEnabled);

    for (int i = 0; i < 3; ++i) {
        time.advance(10);
        report("Home", "wifi::Home::1", true);
        // One save and one announcement for each report. A switch of filtering would add one more
        // of both, so these numbers also show that none took place.
        EXPECT_EQ(effects(), (Effects{1, 1}));
    }
    EXPECT_FALSE(s.isFilteringEnabled);
    EXPECT_TRUE(named("Home")->lockdownOverridden);
    EXPECT_TRUE(engines.calls.empty());
}

// A remembered state, on or off, settles the matter. Only without one can a metered network switch
// filtering on, and only a remembered "off" switches it off. While a schedule window is active,
// neither rule applies.
TEST_F(StoreReactions, ANewNetworkKeyAppliesTheRememberedStateOrTheMeteredRule) {
    struct Case {
        const char* what;
        std::optional<bool> remembered;
        bool filteringBefore;
        bool metered;
        bool windowActive;
        bool filteringAfter;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"remembered off switches off", false, true, false, false, false, {"autoswitch off Cafe"}},
        {"remembered on switches on", true, false, false, false, true, {"autoswitch on Cafe"}},
        {"remembered state already in force", true, true, false, false, true, {}},
        {"a remembered state skips the metered rule", false, false, true, false, false, {}},
        {"metered switches on", std::nullopt, false, true, false, true, {"autoswitch on Cafe"}},
        {"metered with filtering on", std::nullopt, true, true, false, true, {}},
        {"not metered never switches", std::nullopt, false, false, false, false, {}},
        {"not metered never switches off", std::nullopt, true, false, false, true, {}},
        {"a schedule window keeps the remembered state out", false, true, false, true, true, {}},
        {"a schedule window keeps the metered rule out", std::nullopt, false, true, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuorvelStore& s = fresh();
        if (c.remembered) s.settings.rememberedNetworkStates["wifi::Cafe::7"] = *c.remembered;
        // The opposite of the expected result under another key, so that a lookup which picks the
        // wrong network's entry shows up as a wrong filtering state.
        s.settings.rememberedNetworkStates["wifi::Other::1"] = !c.filteringAfter;
        s.isFilteringEnabled = c.filteringBefore;
        if (c.windowActive) s.schedulerState = SchedulerButtonState::active("5:00 PM", "Default");
        settle();

        report("Cafe", "wifi::Cafe::7", c.metered);
        EXPECT_EQ(s.isFilteringEnabled, c.filteringAfter);
        // The report itself costs one save and one announcement and a switch one more of each,
        // which makes {2, 2} when filtering changed and {1, 1} when it did not.
        const int switched = c.filteringBefore != c.filteringAfter ? 1 : 0;
        EXPECT_EQ(effects(), (Effects{1 + switched, 1 + switched}));
        // Automatic switches are not remembered, never suspend the scheduler and never offer the
        // filter service.
        time.advance(1);
        EXPECT_EQ(engines.calls, c.calls);
        EXPECT_EQ(s.settings.rememberedNetworkStates.size(), c.remembered ? 2u : 1u);
        EXPECT_FALSE(s.settings.schedulerSuspended);
        EXPECT_FALSE(s.settings.hasPromptedFirewallAuth);
    }
}

// Re-arming turns the lockdown on and drops the override, but only for a monitored profile at or
// over its limit. With 999'999 of 1'000'000 bytes used, both flags stay as they were, the override
// included.
TEST_F(StoreReactions, ANewNetworkKeyRearmsTheActiveProfilesLockdown) {
    struct Case {
        const char* what;
        TrafficProfile office;
        bool sameKey;
        bool windowActive;
        bool lockdownAfter;
        bool overriddenAfter;
    };
    // Far over the limit, so that only the missing monitoring can keep the lockdown away.
    TrafficProfile unmonitored = limited(kWork, "Office", 5'000'000, false, false);
    unmonitored.monitorTraffic = false;
    const Case cases[] = {
        {"overridden at the limit", limited(kWork, "Office", 1'000'000, true, true), false, false, true, false},
        {"over the limit without a lockdown yet", limited(kWork, "Office", 3'000'000, false, false), false, false,
         true, false},
        {"also while a schedule window rules", limited(kWork, "Office", 3'000'000, true, true), false, true, true,
         false},
        {"below the limit", limited(kWork, "Office", 999'999, false, true), false, false, false, true},
        {"not monitored", unmonitored, false, false, false, false},
        {"the same key", limited(kWork, "Office", 3'000'000, true, true), true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuorvelStore& s = fresh();
        s.profiles.push_back(limited(kHome, "Home", 3'000'000, true, true));
        s.profiles.push_back(c.office);
        // Makes this key the current one without a report, which would already re-arm the
        // lockdown. In "the same key" the active profile still changes from the default to Office,
        // which shows that the key triggers the re-arming and not the change of profile.
        s.currentNetworkKey = "wifi::Office::1";
        if (c.windowActive) s.schedulerState = SchedulerButtonState::active("5:00 PM", "Office");

        report("Office", c.sameKey ? "wifi::Office::1" : "wifi::Office::2");
        ASSERT_EQ(s.activeProfileID, kWork);
        EXPECT_EQ(named("Office")->lockdownActive, c.lockdownAfter);
        EXPECT_EQ(named("Office")->lockdownOverridden, c.overriddenAfter);
        // Only the profile active after the change is re-armed, and without a notice.
        EXPECT_TRUE(named("Home")->lockdownOverridden);
        EXPECT_TRUE(engines.calls.empty());
    }
}

// The new profile has to be resolved before the lockdown is re-armed. The other way round, the
// report for Office would clear the override of Home, which is being left, and keep the one of
// Office.
TEST_F(StoreReactions, ANetworkThatSwitchesToItsOwnProfileRearmsThatOne) {
    QuorvelStore& s = start();
    s.profiles.push_back(limited(kHome, "Home", 3'000'000, true, true));
    s.profiles.push_back(limited(kWork, "Office", 3'000'000, true, true));
    report("Home", "wifi::Home::1");
    ASSERT_EQ(s.activeProfileID, kHome);
    EXPECT_FALSE(named("Home")->lockdownOverridden);
    // Set again so that the next report can show that leaving a profile does not touch its
    // override.
    s.profiles[1].lockdownOverridden = true;

    report("Office", "wifi::Office::1");
    EXPECT_EQ(s.activeProfileID, kWork);
    EXPECT_FALSE(named("Office")->lockdownOverridden);
    EXPECT_TRUE(named("Home")->lockdownOverridden);
}

// An override holds after a restart only if the first report brings the key the store was on when
// it quit. In "left the network" Office is still overridden at that point, but Home was the last
// network, so Office::1 counts as new. In "came back" the return had already re-armed the lockdown
// before quitting.
TEST_F(StoreReactions, AnOverrideOutlivesARestartOnlyOnTheNetworkItWasGrantedOn) {
    using Network = std::pair<const char*, const char*>;  // name, key
    const Network office1{"Office", "wifi::Office::1"};
    const Network office2{"Office", "wifi::Office::2"};
    const Network home{"Home", "wifi::Home::1"};
    const struct {
        const char* what;
        std::vector<Network> networksAfterTheOverride;
        Network firstNetworkAfterTheRestart;
        bool stillOverridden;
    } cases[] = {
        {"restarted on the same network", {}, office1, true},
        {"restarted on another network", {}, office2, false},
        {"left the network before quitting", {home}, office1, false},
        {"came back before quitting", {home, office1}, office1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuorvelStore& s = fresh();
        s.isFilteringEnabled = true;
        TrafficProfile office = limited(kWork, "Office", 3'000'000, true, false);
        office.renewalPeriod = RenewalPeriod::manually;  // no new period at the restart
        s.profiles.push_back(office);
        report("Office", "wifi::Office::1");
        ASSERT_TRUE(s.isLockdownActive());
        s.overrideLockdown();
        // The report for Home finds no profile of that name and adds one, since the store is in
        // automatic mode. That makes Home the active profile, so Office keeps its override until
        // its own network is reported again.
        for (const auto& [name, key] : c.networksAfterTheOverride) report(name, key);
        settle();

        // The override must be in the state file by now, as the next store learns of it only from
        // there. From here on s refers to a destroyed store; use again instead.
        store.reset();  // quit, and start again on the state file
        QuorvelStore& again = start();
        report(c.firstNetworkAfterTheRestart.first, c.firstNetworkAfterTheRestart.second);
        ASSERT_EQ(again.activeProfileID, kWork);
        EXPECT_EQ(named("Office")->lockdownOverridden, c.stillOverridden);
        // The store's isLockdownActive takes the override into account: it is false for a profile
        // that is over its limit but overridden.
        EXPECT_EQ(again.isLockdownActive(), !c.stillOverridden);

        // Once running, a change of network re-arms the lockdown as always.
        report("Office", "wifi::Office::3");
        EXPECT_TRUE(again.isLockdownActive());
    }
}

// ---- Schedule reactions --------------------------------------------------------------------------

ScheduledActivation slotFor(std::optional<Uuid> profileID) {
    return ScheduledActivation(idOf("00000000-0000-0000-0000-00000000005A"), 0, 96, 120, profileID, std::nullopt);
}

// A slot in force stores its profile as the override, even if that profile is gone or not given,
// and switches filtering on if it was off. Without a slot, or while suspended, the override is
// cleared and the mode decides, which here means the manual choice Home.
TEST_F(StoreReactions, ASchedulerSlotForcesItsProfileAndSwitchesFilteringOn) {
    const auto window = SchedulerButtonState::active("10:00 AM", "Work");
    struct Case {
        const char* what;
        bool filteringBefore;
        bool suspended;
        std::optional<Uuid> overrideBefore;
        SchedulerButtonState stateBefore;
        std::optional<ScheduledActivation> slot;
        std::optional<Uuid> overrideAfter;
        Uuid activeAfter;
        std::vector<std::string> calls;
        Effects effects;
    };
    // The first case expects {1, 2}: the new button state is announced but not saved, while
    // switching filtering on does both. In the suspended case the override goes and the active
    // profile changes from Work to Home, yet nothing is queued, because the button state is the
    // same as before.
    const Case cases[] = {
        {"a slot while filtering is off", false, false, std::nullopt, SchedulerButtonState::idle("8:00 AM"),
         slotFor(kWork), kWork, kWork, {"scheduled Work"}, {1, 2}},
        {"the same report again", true, false, kWork, window, slotFor(kWork), kWork, kWork, {}, {0, 0}},
        {"a slot while filtering is on", true, false, std::nullopt, SchedulerButtonState::hidden(), slotFor(kWork),
         kWork, kWork, {}, {0, 1}},
        {"a slot without a profile removes the override", false, false, kWork, window, slotFor(std::nullopt),
         std::nullopt, kHome, {"scheduled Home"}, {1, 1}},
        {"the notice names the profile that resolved", false, false, std::nullopt, window, slotFor(kGone), kGone,
         kHome, {"scheduled Home"}, {1, 1}},
        // Only a new button state is announced.
        {"suspended: the mode decides", false, true, kWork, window, slotFor(kWork), std::nullopt, kHome, {},
         {0, 0}},
        {"no slot clears the override", true, false, kWork, SchedulerButtonState::suspended(), std::nullopt,
         std::nullopt, kHome, {}, {0, 1}},
        {"no slot and no override", false, false, std::nullopt, window, std::nullopt, std::nullopt, kHome, {},
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuorvelStore& s = fresh();
        s.profiles.push_back(profile(kHome, "Home"));
        s.profiles.push_back(profile(kWork, "Work"));
        s.settings.profileSwitchMode = ProfileSwitchMode::manual;
        s.settings.manualSelectedProfileID = kHome;
        s.settings.schedulerSuspended = c.suspended;
        s.isFilteringEnabled = c.filteringBefore;
        s.schedulerOverrideProfileID = c.overrideBefore;
        s.schedulerState = c.stateBefore;
        // Brings the active profile in line with the fields assigned above, so that a case with an
        // earlier override really starts on Work.
        s.activeProfileID = s.resolveActiveProfileID();

        s.applySchedulerState(window, c.slot);
        EXPECT_EQ(s.schedulerState, window);
        EXPECT_EQ(s.schedulerOverrideProfileID, c.overrideAfter);
        EXPECT_EQ(s.activeProfileID, c.activeAfter);
        // A window that ends (or is suspended) never switches filtering off here.
        EXPECT_EQ(s.isFilteringEnabled, c.filteringBefore || (c.slot && !c.suspended));
        EXPECT_EQ(effects(), c.effects);
        // The scheduler's own switch-on does not suspend it, nor offer the filter service.
        time.advance(1);
        EXPECT_EQ(engines.calls, c.calls);
        EXPECT_EQ(s.settings.schedulerSuspended, c.suspended);
        EXPECT_FALSE(s.settings.hasPromptedFirewallAuth);
    }
}

TEST_F(StoreReactions, OperationsSaveAndAnnounceAsTheyShould) {
    struct Case {
        const char* what;
        std::function<void(QuorvelStore&)> operation;
        Effects effects;
    };
    // Suspending the session is announced but not saved, and a name that matches nothing queues
    // nothing. The schedules case gets by with {1, 1} because nothing answers the evaluation here;
    // an answer that changes the state adds to both counts, as
    // SchedulesAreSavedBeforeTheSchedulerLooksAtThem shows.
    const Case cases[] = {
        {"network report", [](QuorvelStore& s) { s.handleNetworkChange("Home", "WiFi", "k", false); }, {1, 1}},
        {"session suspended", [](QuorvelStore& s) { s.setSessionSuspended(true); }, {0, 1}},
        {"settings", [](QuorvelStore& s) { s.updateSettings([](AppSettings& a) { a.billStartDay = 9; }); }, {1, 1}},
        {"profiles", [](QuorvelStore& s) { s.updateProfiles(s.profiles, ProfileSwitchMode::none); }, {1, 1}},
        {"manual choice", [](QuorvelStore& s) { s.selectManualProfile(kHome); }, {1, 1}},
        {"choice by name", [](QuorvelStore& s) { EXPECT_TRUE(s.selectProfileByName("home")); }, {1, 1}},
        {"unknown name", [](QuorvelStore& s) { EXPECT_FALSE(s.selectProfileByName("Moon")); }, {0, 0}},
        {"schedules", [](QuorvelStore& s) { s.updateSchedules({slotFor(kHome)}, true); }, {1, 1}},
        {"scheduler state unchanged", [](QuorvelStore& s) { s.applySchedulerState(s.schedulerState, {}); }, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuorvelStore& s = fresh();
        s.profiles.push_back(profile(kHome, "Home"));
        c.operation(s);
        EXPECT_EQ(effects(), c.effects);
    }
}

// ---- Edits -------------------------------------------------------------------------------------

TEST_F(StoreReactions, EditsReResolveTheActiveProfile) {
    QuorvelStore& s = start();
    s.profiles.push_back(profile(kHome, "Home"));
    s.profiles.push_back(profile(kWork, "Work"));
    report("Home", "wifi::Home::1");
    ASSERT_EQ(s.activeProfileID, kHome);

    // A manual choice is kept outside manual mode but takes effect only in it.
    s.selectManualProfile(kWork);
    EXPECT_EQ(s.settings.manualSelectedProfileID, kWork);
    EXPECT_EQ(s.activeProfileID, kHome);
    s.updateSettings([](AppSettings& a) { a.profileSwitchMode = ProfileSwitchMode::manual; });
    EXPECT_EQ(s.activeProfileID, kWork);
    // A choice without a matching profile is stored as given. Only the resolution passes over it,
    // so the default applies.
    s.selectManualProfile(kGone);
    EXPECT_EQ(s.settings.manualSelectedProfileID, kGone);
    EXPECT_EQ(s.activeProfileID, kDefault);

    s.updateProfiles(s.profiles, ProfileSwitchMode::automatic);
    EXPECT_EQ(s.settings.profileSwitchMode, ProfileSwitchMode::automatic);
    // The network name from the first report is still stored, so automatic mode finds Home without
    // a new report.
    EXPECT_EQ(s.activeProfileID, kHome);
    s.updateProfiles({defaultOne(), profile(kWork, "Work")}, ProfileSwitchMode::automatic);
    // With Home gone from the list its network matches nothing, and the edit itself moves the
    // store to the default rather than leaving the id of a removed profile active.
    EXPECT_EQ(s.activeProfileID, kDefault);
}

TEST_F(StoreReactions, AProfileChosenByNameTakesEffectAtOnce) {
    QuorvelStore& s = start();
    s.profiles.push_back(profile(kHome, "Home"));
    s.profiles.push_back(profile(kWork, "Work"));
    s.profiles.push_back(profile(kCafe, "WORK"));
    s.applySchedulerState(SchedulerButtonState::active("5:00 PM", "Home"), slotFor(kHome));
    ASSERT_EQ(s.activeProfileID, kHome);
    const AppSettings before = s.settings;

    // A miss must leave everything alone: neither the mode nor the stored choice may change before
    // a profile has been found.
    EXPECT_FALSE(s.selectProfileByName("Worx"));
    EXPECT_EQ(s.settings, before);
    EXPECT_EQ(s.activeProfileID, kHome);

    // "Work" and "WORK" both match ignoring case; the first in the list is taken.
    EXPECT_TRUE(s.selectProfileByName("work"));
    EXPECT_EQ(s.settings.profileSwitchMode, ProfileSwitchMode::manual);
    EXPECT_EQ(s.settings.manualSelectedProfileID, kWork);
    // Even while the schedule's override is in force, until the next resolution.
    EXPECT_EQ(s.activeProfileID, kWork);
    EXPECT_EQ(s.schedulerOverrideProfileID, kHome);
    // An edit that changes nothing still resolves the active profile, and there the override
    // outranks the manual choice, so Home returns.
    s.updateSettings([](AppSettings&) {});
    EXPECT_EQ(s.activeProfileID, kHome);
}

// A saved edit can clear warningNotified but not set it: the flag goes when usage is below the
// warning mark and otherwise keeps its value, monitored or not. The lockdown is lifted when
// monitoring is off or usage is below the limit, and the override goes with it.
TEST_F(StoreReactions, SavedProfileEditsRecomputeLockdownAndWarning) {
    struct Case {
        const char* what;
        bool monitor;
        std::int64_t used;
        bool warnedBefore, lockdownBefore, overriddenBefore;
        bool warnedAfter, lockdownAfter, overriddenAfter;
    };
    // The limit is 1 MB with the warning at 800 kB.
    const Case cases[] = {
        {"monitoring off lifts a lockdown", false, 2'000'000, true, true, true, true, false, false},
        {"monitoring off below the warning", false, 10, true, true, true, false, false, false},
        {"raised limit, still over the warning", true, 900'000, true, true, true, true, false, false},
        {"raised limit, below the warning", true, 799'999, true, true, false, false, false, false},
        {"lowered limit reaches the usage", true, 1'000'000, true, false, false, true, true, false},
        {"over the limit without a warning yet", true, 5'000'000, false, false, false, false, true, false},
        {"an override stays", true, 5'000'000, true, true, true, true, true, true},
        {"an override of a lifted lockdown stays lifted", true, 5'000'000, true, false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuorvelStore& s = fresh();
        TrafficProfile p = limited(kHome, "Home", c.used, c.lockdownBefore, c.overriddenBefore);
        p.monitorTraffic = c.monitor;
        p.warningNotified = c.warnedBefore;
        // The default profile is passed along to show that the recomputation is not limited to the
        // active or monitored one: with a single byte used, its warning flag has to be cleared as
        // well.
        TrafficProfile d = s.profiles.front();
        d.usedBytes = 1;
        d.warningNotified = true;
        s.updateProfiles({d, p}, ProfileSwitchMode::automatic);
        ASSERT_EQ(s.profiles.size(), 2u);
        EXPECT_FALSE(s.profiles[0].warningNotified);
        const TrafficProfile& home = s.profiles[1];
        EXPECT_EQ(home.warningNotified, c.warnedAfter);
        EXPECT_EQ(home.lockdownActive, c.lockdownAfter);
        EXPECT_EQ(home.lockdownOverridden, c.overriddenAfter);
        EXPECT_TRUE(engines.calls.empty());
    }
}

TEST_F(StoreReactions, AProfileListWithoutADefaultIsRepaired) {
    QuorvelStore& s = start();
    TrafficProfile edited = s.profiles.front();
    edited.name = "Everywhere";
    s.updateProfiles({edited, profile(kHome, "Home")}, ProfileSwitchMode::none);
    // A copy taken after the edit, so the comparisons below also prove that the new name survives.
    const TrafficProfile current = s.profiles.front();
    effects();

    // Nothing at all: the list stays, the switch mode still applies.
    s.updateProfiles({}, ProfileSwitchMode::manual);
    EXPECT_EQ(s.profiles.size(), 2u);
    EXPECT_EQ(s.profiles.front(), current);
    EXPECT_EQ(s.settings.profileSwitchMode, ProfileSwitchMode::manual);
    EXPECT_EQ(s.activeProfileID, kDefault);
    // The switch mode is saved and announced even though the empty list was not taken over.
    EXPECT_EQ(effects(), (Effects{1, 1}));
    EXPECT_FALSE(logLines.empty());

    // The default left out: the current one comes back first, with its edits.
    s.updateProfiles({profile(kWork, "Work"), profile(kHome, "Home")}, ProfileSwitchMode::none);
    ASSERT_EQ(s.profiles.size(), 3u);
    EXPECT_EQ(s.profiles[0], current);
    EXPECT_EQ(s.profiles[1].id, kWork);
    EXPECT_EQ(s.profiles[2].id, kHome);

    // The default's identity with another origin is still that profile: no second copy.
    TrafficProfile renamed = current;
    renamed.origin = ProfileOrigin::userCreated;
    s.updateProfiles({profile(kWork, "Work"), renamed}, ProfileSwitchMode::none);
    ASSERT_EQ(s.profiles.size(), 2u);
    // The profile is recognised by its id, gets its origin back and stays at index 1, where the
    // caller put it. The default is therefore not bound to the front of the list; defaultProfile()
    // finds it wherever it is.
    EXPECT_EQ(s.profiles[1].id, kDefault);
    EXPECT_EQ(s.profiles[1].origin, ProfileOrigin::defaultProfile);
    EXPECT_EQ(s.defaultProfile().id, kDefault);
}

TEST_F(StoreReactions, SchedulesAreSavedBeforeTheSchedulerLooksAtThem) {
    QuorvelStore& s = start();
    s.profiles.push_back(profile(kWork, "Work"));
    settle();
    std::size_t pendingAtEvaluation = 0;
    // Runs inside updateSchedules and answers at once, so applySchedulerState is entered while the
    // outer call is still under way. The new schedules and the enabled setting have to be in place
    // by then, or the answer would rest on old data.
    engines.onEvaluate = [&] {
        pendingAtEvaluation = time.pendingCount();
        EXPECT_EQ(s.schedules.size(), 1u);
        EXPECT_TRUE(s.settings.schedulerEnabled);
        s.applySchedulerState(SchedulerButtonState::active("11:00 AM", "Work"), s.schedules.front());
    };

    s.updateSchedules({slotFor(kWork)}, true);
    // Only the save was queued when the scheduler ran; the announcement came after it.
    EXPECT_EQ(pendingAtEvaluation, 1u);
    EXPECT_EQ(s.activeProfileID, kWork);
    EXPECT_TRUE(s.isFilteringEnabled);
    EXPECT_EQ(engines.calls, (std::vector<std::string>{"evaluate", "scheduled Work"}));
    // The two saves are the schedules and the switch-on of filtering. The three announcements are
    // the new button state, the switch-on and updateSchedules itself.
    EXPECT_EQ(effects(), (Effects{2, 3}));

    // Read after effects() has drained the queue, so the file also holds the filtering state that
    // changed during the evaluation.
    const PersistedState saved = PersistedState::decode(*stateFileText());
    ASSERT_EQ(saved.schedules.size(), 1u);
    EXPECT_EQ(saved.schedules.front(), slotFor(kWork));
    EXPECT_TRUE(saved.settings.schedulerEnabled);
    EXPECT_TRUE(saved.lastFilteringEnabled);
}

}  // namespace
}  // namespace quorvel::test
