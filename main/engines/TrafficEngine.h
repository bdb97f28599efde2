#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/engines/TrafficSample.h"
#include "main/engines/TrafficStoreAccess.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace quorvel::engines {

/// The once-a-second traffic heartbeat. On its poll queue it takes one sample of the machine,
/// turns each process's cumulative counters into deltas against the previous tick, and hands one
/// batch per tick to the main queue, where the store records it and the firewall controller is
/// asked to sync. It also asks the store for the calendar resets at most every 30 s.
///
/// A process is known by its pid and start time. Its executable path is kept from the first tick
/// any source names it, for as long as the process is remembered. What it moved is counted once
/// per tick from one source: the first in the sample whose earlier figures of the process are no
/// older than what was last counted of it, so a switch between sources neither counts a stretch
/// twice nor takes one source's total for growth of the other's. Its baselines are forgotten only
/// once the process has ended.
///
/// The engine, the source and the store and firewall interfaces must outlive the work the engine
/// has queued; the application keeps one engine for its whole run.
class TrafficEngine {
public:
    /// An ended process is forgotten once no source has listed it for this many ticks: longer than
    /// any source reports an ended process, so none can bring one back as new.
    static constexpr long kEndedProcessTicks = 150;
    /// Baselines of ended processes are looked for every this many ticks.
    static constexpr long kPruneEveryTicks = 15;

    struct Dependencies {
        dispatch::Queue& pollQueue;  // serial: "com.quorvel.traffic.poll"
        dispatch::Queue& mainQueue;
        TrafficSampleSource& source;
        RunningProcesses& running;
        TrafficStoreAccess& store;
        TrafficFirewallAccess& firewall;
        std::int32_t ownPID;
    };

    /// One sampled process of a tick.
    struct ProcessRecord {
        std::int32_t pid = 0;
        std::string path;  // the executable path; empty when no source could name it
        std::string name;  // the process name
        std::int64_t dIn = 0;
        std::int64_t dOut = 0;
        std::int64_t totalBytes = 0;  // cumulative in + out this tick; 0 for a process without counters
        std::optional<SocketSummary> sockInfo;
    };

    explicit TrafficEngine(Dependencies dependencies);
    ~TrafficEngine();
    TrafficEngine(const TrafficEngine&) = delete;
    TrafficEngine& operator=(const TrafficEngine&) = delete;

    /// Starts (or restarts) sampling: the first poll after 0.5 s, then one every second.
    void start();
    /// Stops sampling; a poll already running completes and still posts its batch.
    void stop();

    /// The main-queue half of a tick: records the batch in the store and syncs the firewall.
    static void applyBatch(std::int32_t ownPID, const std::vector<ProcessRecord>& records, double interval,
                           TrafficStoreAccess& store, TrafficFirewallAccess& firewall);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<dispatch::Timer> timer_;
};

}  // namespace quorvel::engines
