#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

/// The policy the application pushes to the filter in one `updatePolicy` call.
struct FilterPolicy {
    /// Filtering is on; while false every flow is allowed.
    bool enabled = false;
    /// Drop every flow that is not allowed outright.
    bool lockdown = false;
    /// Loopback flows are not allowed merely for being loopback.
    bool blockLoopback = false;
    /// Private and link-local hosts count as loopback.
    bool treatLocalAsLoopback = false;
    /// Allowed executable and bundle paths (exact match).
    std::vector<std::string> allowedPaths;
    /// Allowed path prefixes or exact process names.
    std::vector<std::string> allowedPrefixes;
    /// Always-allowed path prefixes or exact process names; empty keeps the filter's current list.
    std::vector<std::string> alwaysAllowedPrefixes;
    /// Executable or bundle paths whose loopback flows pass while `blockLoopback` is set.
    std::vector<std::string> loopbackWhitelistPaths;
    /// Bytes that may still pass before the data limit is reached: -1 (any negative) for no
    /// limit, 0 for a limit already reached.
    std::int64_t remainingQuotaBytes = -1;

    friend bool operator==(const FilterPolicy&, const FilterPolicy&) = default;
};

}  // namespace quorvel
