#pragma once

#include <string>

#include "main/core/QuorvelStore.h"

namespace quorvel::engines {

/// What the network monitor reads and calls on the store, on the main queue only.
class NetworkStoreAccess {
public:
    virtual ~NetworkStoreAccess() = default;
    virtual void handleNetworkChange(const std::string& name, const std::string& typeDescription,
                                     const std::string& key, bool isMetered) = 0;
    virtual bool suspendOnUserSessionSwitch() const = 0;
    virtual bool isSessionSuspended() const = 0;
    virtual void setSessionSuspended(bool suspended) = 0;
};

/// The store as the network monitor sees it.
class StoreNetworkAccess final : public NetworkStoreAccess {
public:
    explicit StoreNetworkAccess(QuorvelStore& store) : store_(store) {}
    void handleNetworkChange(const std::string& name, const std::string& typeDescription, const std::string& key,
                             bool isMetered) override {
        store_.handleNetworkChange(name, typeDescription, key, isMetered);
    }
    bool suspendOnUserSessionSwitch() const override { return store_.settings.suspendOnUserSessionSwitch; }
    bool isSessionSuspended() const override { return store_.isSessionSuspended; }
    void setSessionSuspended(bool suspended) override { store_.setSessionSuspended(suspended); }

private:
    QuorvelStore& store_;
};

}  // namespace quorvel::engines
