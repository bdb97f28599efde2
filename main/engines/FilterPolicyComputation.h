#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/FilterPolicy.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::engines {

/// The remaining quota reaches the filter in steps of this many bytes; the filter counts the
/// bytes in between itself.
inline constexpr std::int64_t kQuotaBucketBytes = 500000;

/// A policy with the signature that decides whether it differs from the last one sent.
struct ComputedPolicy {
    FilterPolicy policy;
    /// Equal for two computations exactly when the filter needs no new policy: the values that
    /// matter, the quota as its step, each list item kept distinct whatever characters it holds.
    std::string signature;
};

/// True while filtering applies and none of the visible, blockable applications is allowed: the
/// filter then locks down even without a profile in lockdown.
bool computeZeroUserAppsAllowed(const QuorvelStore& store);

/// The policy for the store's current state. `zeroUserAppsOverride` stands in for
/// `computeZeroUserAppsAllowed` when given. Main queue only (it reads the store).
ComputedPolicy computeFilterPolicy(const QuorvelStore& store, std::optional<bool> zeroUserAppsOverride);

/// The quota step for `remainingBytes`: 0 when nothing is left, else at least 1.
std::int64_t quotaBucket(std::int64_t remainingBytes);

}  // namespace quorvel::engines
