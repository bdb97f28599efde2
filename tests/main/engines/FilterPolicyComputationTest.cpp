/*
 * Checks how the store's profile, application list, settings and grouping rules are condensed into
 * the policy for the filter, and into a signature that tells whether a policy differs enough to be
 * sent again. Each test changes the live store and computes afresh, so the results depend on the
 * store's current state. Lockdown can follow from the application list as well as from the
 * profile, so tests about one cause keep the other out of the way.
 */
#include <gtest/gtest.h>

#include "main/engines/FilterPolicyComputation.h"
#include "tests/main/core/StoreFixture.h"

namespace quorvel::test {
namespace {

using engines::computeFilterPolicy;
using engines::computeZeroUserAppsAllowed;

// Resolver may not be blocked, so its prefix is always allowed. No test here allows Chat or
// Editor.app, so their prefixes showing up in a policy would mean that rules leak in without being
// chosen.
constexpr const char* kGroupingRules = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Applications</key><dict>
  <key>Resolver</key><dict><key>type</key><string>group</string><key>allowBlocking</key><false/>
    <key>prefixes</key><array><string>/usr/sbin/resolverd</string></array></dict>
  <key>Browser</key><dict><key>type</key><string>group</string>
    <key>prefixes</key><array><string>/usr/lib/browser/</string><string>browserd</string></array></dict>
  <key>Chat</key><dict><key>type</key><string>group</string>
    <key>prefixes</key><array><string>/usr/lib/chat/</string></array></dict>
  <key>Editor.app</key><dict><key>prefixes</key><array><string>/opt/editor/</string></array></dict>
  <key>Notes.app</key><dict><key>prefixes</key><array><string>/opt/notes/</string></array></dict>
</dict></dict></plist>
)";

class FilterPolicyComputationTest : public StoreFixture {
protected:
    // The rule files and resourceFolder have to be in place before start(), so that the store is
    // built with them. The profile's limit of 10 MB is the base for setRemaining().
    void SetUp() override {
        resourceFolder = temp / "resources";
        files::RealFileWriter::shared().makeDirectory(*resourceFolder, 0700);
        files::RealFileWriter::shared().writeAtomically(*resourceFolder + "/coalescing.plist", kGroupingRules, 0600);
        // An empty allow list in place of the built-in one keeps every decision in the profile.
        files::RealFileWriter::shared().writeAtomically(
            *resourceFolder + "/whitelist.plist",
            R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array/></plist>)", 0600);
        start();
        activateMonitoredProfile(10, DataLimitUnit::mb);
        settle();
    }

    // Relies on the profile under test being the last one in the store.
    TrafficProfile& work() { return store->profiles.back(); }
    void allow(const std::string& id) { work().allowedAppIDs.insert(id); }
    void listApp(AppEntry entry) { store->apps[entry.id] = std::move(entry); }
    // Works backwards from the limit: with 10000000 bytes, 1234567 remaining means 8765433 used. A
    // negative argument puts usage over the limit.
    void setRemaining(std::int64_t remaining) { work().usedBytes = work().limitBytes() - remaining; }
    // Without a value the computation works out for itself whether no user application is allowed;
    // a given value replaces that answer.
    engines::ComputedPolicy compute(std::optional<bool> zero = std::nullopt) {
        return computeFilterPolicy(*store, zero);
    }
};

// An allowed id counts even when no application is listed for it, as with zsync, while wget is
// listed but not allowed and stays out. Notes adds both its id and its differing program path,
// plus its rule's prefix.
TEST_F(FilterPolicyComputationTest, ListsFromRulesProfileAndApplications) {
    allow("quorvel.group.Browser");
    allow("/System/Applications/Notes.app");
    allow("/usr/bin/curl");
    allow("/usr/bin/zsync");
    listApp({.id = "/usr/bin/curl", .name = "curl", .path = "/usr/bin/curl"});
    listApp({.id = "/usr/bin/wget", .name = "wget", .path = "/usr/bin/wget"});
    listApp({.id = "quorvel.group.Browser", .name = "Browser", .path = "/usr/lib/browser/main", .isGroup = true});
    listApp({.id = "/System/Applications/Notes.app", .name = "Notes", .path = "/opt/notes/bin/notes"});
    store->settings.loopbackWhitelistAppIDs = {"/usr/bin/zsync", "", "/usr/bin/adb"};
    store->settings.blockLoopbackTraffic = true;

    const auto policy = compute().policy;
    EXPECT_TRUE(policy.enabled);
    EXPECT_FALSE(policy.lockdown);
    EXPECT_TRUE(policy.blockLoopback);
    EXPECT_FALSE(policy.treatLocalAsLoopback);
    // Group identifiers never appear as paths; an allowed group brings its rule's prefixes instead.
    EXPECT_EQ(policy.allowedPaths, (std::vector<std::string>{"/System/Applications/Notes.app", "/opt/notes/bin/notes",
                                                             "/usr/bin/curl", "/usr/bin/zsync"}));
    EXPECT_EQ(policy.allowedPrefixes, (std::vector<std::string>{"/opt/notes/", "/usr/lib/browser/", "browserd"}));
    // A rule that may not be blocked is always allowed, whatever the user chose.
    EXPECT_EQ(policy.alwaysAllowedPrefixes, std::vector<std::string>{"/usr/sbin/resolverd"});
    EXPECT_EQ(policy.loopbackWhitelistPaths, (std::vector<std::string>{"/usr/bin/adb", "/usr/bin/zsync"}));

    // Blocking the group in the profile must not take it off the always-allowed list.
    work().blockedAppIDs.insert("quorvel.group.Resolver");
    EXPECT_EQ(compute().policy.alwaysAllowedPrefixes, std::vector<std::string>{"/usr/sbin/resolverd"});
}

// The policy carries the exact remainder, never below 0, while the bucket counts steps of 500000:
// 1234567 / 500000 gives 2. Any positive remainder counts as at least 1, so 499999 stays apart
// from an exhausted quota at 0.
TEST_F(FilterPolicyComputationTest, QuotaInSteps) {
    struct Case {
        std::int64_t remaining;
        std::int64_t sent;
        std::int64_t bucket;
    };
    const std::vector<Case> cases = {
        {1234567, 1234567, 2}, {1200000, 1200000, 2}, {999999, 999999, 1}, {500000, 500000, 1},
        {499999, 499999, 1},   {1, 1, 1},             {0, 0, 0},           {-5000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining);
        setRemaining(c.remaining);
        EXPECT_EQ(compute().policy.remainingQuotaBytes, c.sent);
        EXPECT_EQ(engines::quotaBucket(c.remaining), c.bucket);
    }

    // Within one step the signature stays, so nothing new is sent.
    setRemaining(1234567);
    const auto first = compute().signature;
    setRemaining(1200000);
    EXPECT_EQ(compute().signature, first);
    setRemaining(999999);
    EXPECT_NE(compute().signature, first);

    // -1 means that no quota applies, which differs from 0, a quota used up. 999999 bytes still
    // remain here, so the -1 comes from the flags alone.
    work().lockdownOverridden = true;
    EXPECT_EQ(compute().policy.remainingQuotaBytes, -1);
    work().lockdownOverridden = false;
    work().monitorTraffic = false;
    EXPECT_EQ(compute().policy.remainingQuotaBytes, -1);
}

// Each of the three switches must be enough by itself to turn filtering off, even in a state that
// locks down otherwise.
TEST_F(FilterPolicyComputationTest, BypassSessionAndSwitchTurnFilteringOff) {
    listApp({.id = "/usr/bin/wget", .name = "wget", .path = "/usr/bin/wget"});
    setRemaining(0);
    ASSERT_TRUE(compute().policy.lockdown);
    for (const auto& off : std::vector<std::function<void()>>{
             [&] { store->activePreset = QuickPresetMode::allowAllBypass; },
             [&] { store->isSessionSuspended = true; },
             [&] { store->isFilteringEnabled = false; },
         }) {
        // Undoes the previous round, so that only one switch is off at a time.
        store->activePreset = QuickPresetMode::normal;
        store->isSessionSuspended = false;
        store->isFilteringEnabled = true;
        off();
        // Passing true claims that no application is allowed, and the policy must still not lock
        // down.
        const auto policy = compute(true).policy;
        EXPECT_FALSE(policy.enabled);
        EXPECT_FALSE(policy.lockdown);
        EXPECT_EQ(policy.remainingQuotaBytes, -1);
        EXPECT_FALSE(computeZeroUserAppsAllowed(*store));
    }
}

TEST_F(FilterPolicyComputationTest, NoAllowedApplicationLocksDown) {
    // Without monitoring no quota applies, so any lockdown below comes from the application list.
    work().monitorTraffic = false;
    // No candidates at all: no lockdown.
    listApp({.id = "/usr/bin/hidden", .name = "hidden", .path = "/usr/bin/hidden", .isHidden = true});
    // Neither a hidden application nor one that can't be blocked counts as a candidate.
    listApp({.id = "/usr/sbin/fixed", .name = "fixed", .path = "/usr/sbin/fixed", .allowBlocking = false});
    EXPECT_FALSE(computeZeroUserAppsAllowed(*store));
    EXPECT_FALSE(compute().policy.lockdown);

    // Visible, blockable and none allowed: lockdown without any profile in lockdown.
    listApp({.id = "/usr/bin/wget", .name = "wget", .path = "/usr/bin/wget"});
    EXPECT_TRUE(computeZeroUserAppsAllowed(*store));
    EXPECT_TRUE(compute().policy.lockdown);
    EXPECT_FALSE(compute(false).policy.lockdown);  // the sampler's own answer stands in

    allow("/usr/bin/wget");
    EXPECT_FALSE(computeZeroUserAppsAllowed(*store));
    EXPECT_FALSE(compute().policy.lockdown);
}

// Joining ids with a plain comma would make {"/opt/a,b"} and {"/opt/a", "b"} equal, and a bar has
// the same problem. The last id imitates quoted items, so quotes inside an id must be kept
// distinct too.
TEST_F(FilterPolicyComputationTest, SignatureKeepsListItemsApart) {
    std::set<std::string> signatures;
    for (const auto& ids : std::vector<std::set<std::string>>{
             {"/opt/a,b"}, {"/opt/a", "b"}, {"/opt/a|b"}, {"/opt/a", "|b"}, {"/opt/a\",\"b"}}) {
        work().allowedAppIDs = ids;
        signatures.insert(compute().signature);
    }
    // Two sets with the same signature would leave fewer than five, and a changed allow list could
    // then go unsent.
    EXPECT_EQ(signatures.size(), 5u);

    // The always-allowed list and the exact remaining bytes are not part of it.
    const auto before = compute().signature;
    // 3000000 and 3000001 both fall in step 6, so one byte changes nothing.
    setRemaining(3000000);
    const auto a = compute().signature;
    setRemaining(3000001);
    EXPECT_EQ(compute().signature, a);
    EXPECT_NE(before, a);
}

}  // namespace
}  // namespace quorvel::test
