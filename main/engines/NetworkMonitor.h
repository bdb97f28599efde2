#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "main/engines/NetworkDerivation.h"
#include "main/engines/NetworkStoreAccess.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/netmon/NetworkFacts.h"

namespace quorvel::engines {

/// Tells the store which network the machine is on, on every change the sources report and every
/// 10 s, and suspends counting and blocking while the user's login session is switched away (when
/// the settings ask for it).
///
/// Reading the facts blocks on the kernel and the system bus, so each derivation runs on the work
/// queue and hands its report to the main queue, where the store is told. A change reported while
/// a derivation is still waiting to start joins it: nothing is read from a change but the fact of
/// it, and every derivation saves the state file.
///
/// The monitor, its sources and the store access must outlive the work the monitor has queued;
/// the application keeps one monitor for its whole run.
class NetworkMonitor {
public:
    struct Dependencies {
        dispatch::Queue& mainQueue;
        dispatch::Queue& workQueue;  // serial: "com.quorvel.NetworkMonitor"
        netmon::NetworkFactsSource& facts;
        netmon::NetworkChangeSource& changes;
        netmon::SessionActivitySource& session;
        NetworkStoreAccess& store;
    };

    explicit NetworkMonitor(Dependencies dependencies);
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    /// Main queue, once at launch: watches changes and the login session, derives the network at
    /// once and then every 10 s.
    void start();
    /// Main queue, at quit: ends the change watch and the 10 s refresh. The login session stays
    /// watched, so a session that comes back still resumes counting.
    void stop();
    /// One derivation, reported to the store on the main queue.
    void refreshNetworkState();
    /// Main queue: runs `then` once the store has been told the network, right after the first
    /// report (at once when it was made already). What acts on the network, such as the scheduler
    /// at launch, waits for it so that it never judges an unknown one.
    void whenNetworkKnown(std::function<void()> then);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<dispatch::Timer> timer_;
};

}  // namespace quorvel::engines
