/*
 * Adapts the store to the interface that the traffic engine's main-queue batch works through.
 * Plain questions and the recording calls are forwarded unchanged, while settings, apps and
 * resolve reshape what the store holds. A batch opens with beginTrafficTick, records its processes
 * and closes with finishTrafficTick.
 */
#pragma once

#include "main/core/QuorvelStore.h"
#include "main/engines/TrafficStoreAccess.h"

namespace quorvel::engines {

/// The store as the traffic sampler sees it. Main queue only, like the store.
class StoreTrafficAccess final : public TrafficStoreAccess {
public:
    explicit StoreTrafficAccess(QuorvelStore& store) : store_(store) {}

    Settings settings() const override;
    bool isFilteringEnabled() const override { return store_.isFilteringEnabled; }
    bool isSessionSuspended() const override { return store_.isSessionSuspended; }
    std::vector<AppFlags> apps() const override;
    AppIdentity resolve(const std::string& executablePath, const std::string& processName) const override;
    bool isAppAllowed(const std::string& appID) const override { return store_.isAppAllowed(appID); }

    void beginTrafficTick() override { store_.beginTrafficTick(); }
    // The engine passes deltas that are never negative and an interval of at least 0.5 s; both
    // deltas may be 0.
    void recordTraffic(const std::string& executablePath, const std::string& processName, std::int64_t deltaInBytes,
                       std::int64_t deltaOutBytes, double intervalSeconds, bool isLoopback,
                       bool blockedAttempt) override {
        store_.recordTraffic(executablePath, processName, deltaInBytes, deltaOutBytes, intervalSeconds, isLoopback,
                             blockedAttempt);
    }
    void finishTrafficTick() override { store_.finishTrafficTick(); }
    void checkCalendarResets() override { store_.checkCalendarResets(); }

private:
    // Borrowed, so the store must outlive this object.
    QuorvelStore& store_;
};

}  // namespace quorvel::engines
