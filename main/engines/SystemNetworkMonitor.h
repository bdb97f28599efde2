#pragma once

#include <string>

#include "main/core/QuorvelStore.h"
#include "main/engines/NetworkMonitor.h"
#include "main/engines/NetworkStoreAccess.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/netmon/NetworkManagerClient.h"
#include "platform/netmon/SystemWatches.h"

namespace quorvel::engines {

/// The network monitor with this machine's sources (rtnetlink, sysfs, NetworkManager and logind
/// on the system bus) and a work queue of its own, as the application runs it. The main queue and
/// the store must outlive it.
class SystemNetworkMonitor {
public:
    /// `busAddress` empty: the system bus.
    SystemNetworkMonitor(dispatch::Queue& main, QuorvelStore& store, const std::string& busAddress = {});

    NetworkMonitor& monitor() { return monitor_; }

private:
    netmon::LinuxNetworkFacts facts_;
    netmon::LinuxNetworkChanges changes_;
    netmon::LogindSessionActivity session_;
    StoreNetworkAccess access_;
    // Joined after the monitor has stopped its sources, before the sources go.
    dispatch::SerialQueue work_{"com.quorvel.NetworkMonitor"};
    NetworkMonitor monitor_;
};

}  // namespace quorvel::engines
