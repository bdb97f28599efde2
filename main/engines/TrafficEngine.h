#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/engines/TrafficParsers.h"
#include "main/engines/TrafficStoreAccess.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace quorvel::engines {

/// The text a system tool prints: the per-process counters, or the open connections. None when
/// the tool could not run or (for the counters) failed.
class TrafficTextSource {
public:
    virtual ~TrafficTextSource() = default;
    virtual std::optional<std::string> read() = 0;
};

/// The executable path behind a process identifier, when one can be found.
class ExecutablePathResolver {
public:
    virtual ~ExecutablePathResolver() = default;
    virtual std::optional<std::string> resolveExecutablePath(std::int32_t pid) = 0;
};

/// The once-a-second traffic heartbeat. On its poll queue it reads the counters and connections,
/// turns cumulative counters into per-process deltas against the previous tick, and hands one
/// batch per tick to the main queue, where the store records it and the firewall controller is
/// asked to sync. It also asks the store for the calendar resets at most every 30 s.
///
/// The engine, the sources and the store and firewall interfaces must outlive the work the engine
/// has queued; the application keeps one engine for its whole run.
class TrafficEngine {
public:
    struct Dependencies {
        dispatch::Queue& pollQueue;  // serial: "com.quorvel.traffic.poll"
        dispatch::Queue& mainQueue;
        TrafficTextSource& nettop;
        TrafficTextSource& lsof;
        ExecutablePathResolver& paths;
        TrafficStoreAccess& store;
        TrafficFirewallAccess& firewall;
        std::int32_t ownPID;
    };

    /// One sampled process of a tick.
    struct ProcessRecord {
        std::int32_t pid = 0;
        std::string path;  // the executable path, or the process name when none resolves
        std::string name;
        std::int64_t dIn = 0;
        std::int64_t dOut = 0;
        std::int64_t totalBytes = 0;  // cumulative in + out this tick; 0 when seen only by lsof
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
