#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "extension/PrefixMatcher.h"
#include "shared/FilterPolicy.h"

namespace quorvel::extension {

using StringSet = std::unordered_set<std::string>;
using StringList = std::vector<std::string>;

/// The filter's copy of the policy the application last pushed, and its own count of bytes
/// against the remaining quota. Every decision works on one `snapshot()`; the lists in a snapshot
/// are shared and never change, so taking one costs a few pointer copies however long they are
/// and no path is matched under the lock.
class FilterPolicyState {
public:
    struct Snapshot {
        bool enabled = false;
        bool lockdown = false;
        bool quotaLockdown = false;
        std::int64_t remainingQuotaBytes = -1;
        bool blockLoopback = false;
        bool treatLocalAsLoopback = false;
        std::shared_ptr<const StringSet> allowedPaths;
        /// Each holds its list in the order received, ready for matching.
        std::shared_ptr<const PrefixMatcher> allowedPrefixes;
        std::shared_ptr<const PrefixMatcher> alwaysAllowedPrefixes;
        std::shared_ptr<const StringSet> loopbackWhitelistPaths;
    };

    /// The always-allowed entries in force until the application sends a list of its own.
    static const StringList& builtInAlwaysAllowedPrefixes();

    FilterPolicyState();

    /// Replaces the policy; an empty always-allowed list keeps the current one. Restarts the quota
    /// count against `remainingQuotaBytes` (0 locks down at once).
    void update(const FilterPolicy& policy);
    /// Counts `bytes` against the quota while filtering is on, a limit is set and not yet
    /// reached. True only for the call that reaches it.
    bool consumeQuota(std::int64_t bytes);
    /// Filtering off and the quota cleared; the loopback settings and the lists stay.
    void disableAll();
    Snapshot snapshot() const;

private:
    mutable std::mutex lock_;
    bool enabled_ = false;
    bool lockdown_ = false;
    bool blockLoopback_ = false;
    bool treatLocalAsLoopback_ = false;
    std::shared_ptr<const StringSet> allowedPaths_;
    std::shared_ptr<const PrefixMatcher> allowedPrefixes_;
    std::shared_ptr<const PrefixMatcher> alwaysAllowedPrefixes_;
    std::shared_ptr<const StringSet> loopbackWhitelistPaths_;
    std::int64_t remainingQuotaBytes_ = -1;
    std::int64_t quotaConsumedSinceUpdate_ = 0;
    bool quotaLockdown_ = false;
};

}  // namespace quorvel::extension
