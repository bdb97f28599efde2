/*
 * Turns the store's state into the policy for the filter and a signature for spotting changes. It
 * first settles whether filtering applies and whether to lock down, then collects allowed prefixes
 * from the coalescing rules and allowed paths from the profile and the known applications. The
 * remaining quota goes into the policy exactly but into the signature only as a coarse step, so
 * ordinary traffic does not change the signature with each byte. Nothing in the store is modified.
 */
#include "main/engines/FilterPolicyComputation.h"

#include <algorithm>
#include <set>
#include <vector>

#include "main/core/CoalescedAppInfo.h"
#include "main/core/QuorvelStore.h"
#include "main/core/Saturating.h"
#include "shared/StrictJson.h"

namespace quorvel::engines {

namespace {

// Any one of the three conditions turns filtering off, and with it the lockdown and the quota in
// the policy.
bool filteringApplies(const QuorvelStore& store) {
    return store.isFilteringEnabled && !store.isSessionSuspended &&
           store.activePreset != QuickPresetMode::allowAllBypass;
}

// An empty entry would match every path in the filter's prefix lists, so none is ever sent.
void insertNonEmpty(std::set<std::string>& into, const std::string& value) {
    if (!value.empty()) into.insert(value);
}

// Going through a set also removes duplicates and fixes the order, so reordering the setting does
// not change the signature.
std::vector<std::string> sortedNonEmpty(const std::vector<std::string>& values) {
    std::set<std::string> unique;
    for (const auto& value : values) insertNonEmpty(unique, value);
    return {unique.begin(), unique.end()};
}

}  // namespace

// With steps of 500000, 1200000 bytes left give 2 and 300000 give 1 instead of 0. Step 0 is thus
// kept for a used-up quota, and reaching it always changes the signature.
std::int64_t quotaBucket(std::int64_t remainingBytes) {
    if (remainingBytes <= 0) return 0;
    return std::max<std::int64_t>(1, remainingBytes / kQuotaBucketBytes);
}

bool computeZeroUserAppsAllowed(const QuorvelStore& store) {
    if (!filteringApplies(store)) return false;
    bool anyCandidate = false;
    for (const auto& [id, app] : store.apps) {
        // Hidden applications and those that cannot be blocked do not count, as the user has no
        // choice about them.
        if (!app.allowBlocking || app.isHidden) continue;
        anyCandidate = true;
        if (store.isAppAllowed(app.id)) return false;
    }
    // Without a single candidate the answer is false, so an application list that is still empty
    // causes no lockdown.
    return anyCandidate;
}

ComputedPolicy computeFilterPolicy(const QuorvelStore& store, std::optional<bool> zeroUserAppsOverride) {
    FilterPolicy policy;
    policy.enabled = filteringApplies(store);
    const bool zero = zeroUserAppsOverride ? *zeroUserAppsOverride : computeZeroUserAppsAllowed(store);
    // An override of true cannot lock down while filtering is off.
    policy.lockdown = policy.enabled && (zero || store.isLockdownActive());

    std::set<std::string> allowedPrefixes;
    std::set<std::string> alwaysAllowedPrefixes;
    for (const auto& rule : store.coalescing.allRules()) {
        bool allowed;
        // Rules that cannot be blocked go to a separate list, whatever the profile allows.
        if (!rule.allowBlocking) {
            for (const auto& prefix : rule.prefixes) insertNonEmpty(alwaysAllowedPrefixes, prefix);
            continue;
        } else if (rule.isGroup) {
            // A group is allowed or refused as a whole, under its prefixed identifier and not
            // under a path.
            allowed = store.isAppAllowed(std::string(kGroupIdentifierPrefix) + rule.name);
        } else {
            // The rule holds only a name, so permission for either application folder is enough.
            allowed = store.isAppAllowed("/Applications/" + rule.name) ||
                      store.isAppAllowed("/System/Applications/" + rule.name);
        }
        if (allowed) {
            for (const auto& prefix : rule.prefixes) insertNonEmpty(allowedPrefixes, prefix);
        }
    }

    const TrafficProfile& profile = store.activeProfile();
    std::set<std::string> allowedPaths;
    // Covers allowed entries that have no counterpart in store.apps. Group identifiers are skipped
    // because they are not paths.
    for (const auto& id : profile.allowedAppIDs) {
        if (!id.starts_with(kGroupIdentifierPrefix) && store.isAppAllowed(id)) insertNonEmpty(allowedPaths, id);
    }
    for (const auto& [key, app] : store.apps) {
        if (app.isGroup || !store.isAppAllowed(app.id)) continue;
        // The id and the path can differ, so both are sent; the set drops the second when they are
        // equal.
        insertNonEmpty(allowedPaths, app.id);
        insertNonEmpty(allowedPaths, app.path);
    }

    policy.allowedPaths.assign(allowedPaths.begin(), allowedPaths.end());
    policy.allowedPrefixes.assign(allowedPrefixes.begin(), allowedPrefixes.end());
    policy.alwaysAllowedPrefixes.assign(alwaysAllowedPrefixes.begin(), alwaysAllowedPrefixes.end());
    policy.loopbackWhitelistPaths = sortedNonEmpty(store.settings.loopbackWhitelistAppIDs);
    policy.blockLoopback = store.settings.blockLoopbackTraffic;
    policy.treatLocalAsLoopback = store.settings.treatLocalAsLoopback;

    // In both the policy and the signature -1 means that no quota applies, which differs from 0, a
    // quota that is used up.
    std::int64_t bucket = -1;
    policy.remainingQuotaBytes = -1;
    if (policy.enabled && profile.monitorTraffic && !profile.lockdownOverridden) {
        // With a limit of 1000000 and 1200000 used, remaining is -200000 and both the policy value
        // and the step become 0.
        const std::int64_t remaining = saturating::subtract(profile.limitBytes(), profile.usedBytes);
        policy.remainingQuotaBytes = std::max<std::int64_t>(0, remaining);
        bucket = quotaBucket(remaining);
    }

    // A JSON array keeps every list item and field apart whatever characters a path holds.
    const json::Json signature = json::Json::array({
        policy.enabled,
        policy.lockdown,
        policy.blockLoopback,
        policy.treatLocalAsLoopback,
        profile.monitorTraffic,
        profile.limitBytes(),
        profile.lockdownOverridden,
        bucket,
        policy.allowedPaths,
        policy.allowedPrefixes,
        policy.loopbackWhitelistPaths,
    });
    return {std::move(policy), json::dump(signature)};
}

}  // namespace quorvel::engines
