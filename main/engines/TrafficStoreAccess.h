#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quorvel::engines {

/// What the traffic sampler reads and calls on the store, all on the main queue inside one tick's
/// batch. The store implements it; the sampler knows nothing else of the store.
class TrafficStoreAccess {
public:
    /// The settings the sampler reads.
    struct Settings {
        bool treatLocalAsLoopback = false;
        bool blockLoopbackTraffic = false;
        std::vector<std::string> loopbackWhitelistAppIDs;
    };
    /// The two parts of an application identity the sampler uses.
    struct AppIdentity {
        std::string id;
        bool allowBlocking = true;
    };
    /// The fields of one listed application the sampler reads.
    struct AppFlags {
        std::string id;
        bool isHidden = false;
        bool allowBlocking = true;
    };

    virtual ~TrafficStoreAccess() = default;

    virtual Settings settings() const = 0;
    virtual bool isFilteringEnabled() const = 0;
    virtual bool isSessionSuspended() const = 0;
    /// Every entry of the store's `apps`.
    virtual std::vector<AppFlags> apps() const = 0;
    /// The grouping engine's identity for a process.
    virtual AppIdentity resolve(const std::string& executablePath, const std::string& processName) const = 0;
    /// The allow decision for the active profile and preset.
    virtual bool isAppAllowed(const std::string& appID) const = 0;

    virtual void beginTrafficTick() = 0;
    virtual void recordTraffic(const std::string& executablePath, const std::string& processName,
                               std::int64_t deltaInBytes, std::int64_t deltaOutBytes, double intervalSeconds,
                               bool isLoopback, bool blockedAttempt) = 0;
    virtual void finishTrafficTick() = 0;
    virtual void checkCalendarResets() = 0;
};

/// The firewall controller's part of a tick: it recomputes the policy and sends it if it changed.
class TrafficFirewallAccess {
public:
    virtual ~TrafficFirewallAccess() = default;
    virtual void syncState(const std::set<std::int32_t>& blockedPIDs, const std::set<std::int32_t>& allowedPIDs,
                           bool zeroUserAppsAllowed) = 0;
};

}  // namespace quorvel::engines
