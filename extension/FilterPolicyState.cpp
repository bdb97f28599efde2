/*
 * Holds the policy values that flow decisions read, together with the byte count that can turn
 * into a quota lockdown. `update` and `disableAll` write them, `consumeQuota` advances the count,
 * and `snapshot` hands readers a copy. One mutex guards these fields, so a reader sees one policy
 * whole and not parts of two. Lists are replaced by swapping pointers, which leaves snapshots
 * already taken untouched.
 */
#include "extension/FilterPolicyState.h"

#include <limits>

namespace quorvel::extension {

const StringList& FilterPolicyState::builtInAlwaysAllowedPrefixes() {
    static const StringList list{
        "kernel_task",
        "/sbin/launchd",
        "/usr/sbin/mDNSResponder",
        "/usr/libexec/configd",
        "/usr/libexec/airportd",
        "/usr/libexec/nehelper",
        "/usr/libexec/networkd",
        "/usr/libexec/locationd",
        "/usr/libexec/symptomsd",
        "/usr/sbin/WirelessRadioManagerd",
        "/usr/sbin/ntpd",
        "/usr/bin/sntp",
        "/System/Library/CoreServices/WiFiAgent.app",
        "/System/Library/CoreServices/loginwindow.app",
    };
    return list;
}

FilterPolicyState::FilterPolicyState()
    : allowedPaths_(std::make_shared<const StringSet>()),
      allowedPrefixes_(std::make_shared<const PrefixMatcher>()),
      alwaysAllowedPrefixes_(std::make_shared<const PrefixMatcher>(builtInAlwaysAllowedPrefixes())),
      loopbackWhitelistPaths_(std::make_shared<const StringSet>()) {}

void FilterPolicyState::update(const FilterPolicy& policy) {
    // The lists are built before taking the lock: it guards only the swap.
    auto paths = std::make_shared<const StringSet>(policy.allowedPaths.begin(), policy.allowedPaths.end());
    auto prefixes = std::make_shared<const PrefixMatcher>(policy.allowedPrefixes);
    // Null here means "keep the current list" and is tested before the swap; the other lists are
    // replaced even when the new one is empty.
    auto always = policy.alwaysAllowedPrefixes.empty()
                      ? nullptr
                      : std::make_shared<const PrefixMatcher>(policy.alwaysAllowedPrefixes);
    auto loopback = std::make_shared<const StringSet>(policy.loopbackWhitelistPaths.begin(),
                                                      policy.loopbackWhitelistPaths.end());
    std::lock_guard guard(lock_);
    enabled_ = policy.enabled;
    lockdown_ = policy.lockdown;
    blockLoopback_ = policy.blockLoopback;
    treatLocalAsLoopback_ = policy.treatLocalAsLoopback;
    allowedPaths_.swap(paths);
    allowedPrefixes_.swap(prefixes);
    if (always) alwaysAllowedPrefixes_.swap(always);
    loopbackWhitelistPaths_.swap(loopback);
    remainingQuotaBytes_ = policy.remainingQuotaBytes;
    quotaConsumedSinceUpdate_ = 0;
    // Any other value lifts an earlier quota lockdown. With 0 the lock is set here, so
    // `consumeQuota` returns false from then on and no chunk is told that it reached the limit.
    quotaLockdown_ = policy.remainingQuotaBytes == 0;
    // The replaced lists are released after unlocking, when the locals go out of scope.
}

bool FilterPolicyState::consumeQuota(std::int64_t bytes) {
    if (bytes <= 0) return false;
    std::lock_guard guard(lock_);
    // A negative remainder means no limit, so nothing is counted.
    if (!enabled_ || remainingQuotaBytes_ < 0 || quotaLockdown_) return false;
    // Saturating: a sum past the largest count has certainly reached any limit.
    const std::int64_t room = std::numeric_limits<std::int64_t>::max() - quotaConsumedSinceUpdate_;
    quotaConsumedSinceUpdate_ = bytes > room ? std::numeric_limits<std::int64_t>::max()
                                             : quotaConsumedSinceUpdate_ + bytes;
    // With 1000 bytes left, chunks of 600 and 500 bring the count to 600 and then 1100: the second
    // call returns true, and later ones stop at the check above.
    if (quotaConsumedSinceUpdate_ >= remainingQuotaBytes_) {
        quotaLockdown_ = true;
        return true;
    }
    return false;
}

void FilterPolicyState::disableAll() {
    std::lock_guard guard(lock_);
    enabled_ = false;
    lockdown_ = false;
    remainingQuotaBytes_ = -1;
    quotaConsumedSinceUpdate_ = 0;
    quotaLockdown_ = false;
}

FilterPolicyState::Snapshot FilterPolicyState::snapshot() const {
    std::lock_guard guard(lock_);
    // Positional initialisation: the order must match the fields of `Snapshot`. Two swapped bools
    // would still compile and silently change decisions.
    return Snapshot{enabled_,         lockdown_,       quotaLockdown_,        remainingQuotaBytes_,
                    blockLoopback_,   treatLocalAsLoopback_, allowedPaths_, allowedPrefixes_,
                    alwaysAllowedPrefixes_, loopbackWhitelistPaths_};
}

}  // namespace quorvel::extension
