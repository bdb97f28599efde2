#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// What the traffic sampler reads from the machine each tick, and the sources that give it.
namespace quorvel::engines {

/// The connections one process holds, sorted by their peers. Flags only ever go from false to true.
struct SocketSummary {
    bool hasLoopback = false;
    bool hasLocal = false;
    bool hasExternal = false;
    /// The external remote hosts.
    std::set<std::string> remoteIPs;
    bool operator==(const SocketSummary&) const = default;

    /// Adds a connection to the peer `host` (numeric address text); an empty host changes nothing.
    void addPeer(std::string_view host);
};

/// Where a tick's counters come from. Each source's totals count differently, so the sampler
/// only ever takes differences of one source's figures.
enum class CounterSource { service, own };

/// One process's cumulative counters as one source reports them.
struct ProcessCounters {
    std::int32_t pid = 0;
    /// With the pid, the process's identity (clock ticks after boot); 0 when the source cannot tell.
    std::uint64_t startTime = 0;
    std::string name;
    /// Empty when the source does not know it.
    std::string executablePath;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    bool operator==(const ProcessCounters&) const = default;
};

/// The counters one source gave this tick.
struct CounterReading {
    CounterSource source = CounterSource::own;
    std::vector<ProcessCounters> processes;
};

/// The connections one process holds now.
struct ProcessConnections {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    std::string name;
    std::string executablePath;
    SocketSummary summary;
};

/// One look at the machine.
struct TrafficSample {
    /// The counters of this tick, the preferred source first; empty when none could be read.
    std::vector<CounterReading> readings;
    /// The processes holding connected sockets.
    std::vector<ProcessConnections> connections;
};

/// Gives the sampler one sample per tick, on its poll queue.
class TrafficSampleSource {
public:
    virtual ~TrafficSampleSource() = default;
    virtual TrafficSample sample() = 0;
};

/// Which processes run.
class RunningProcesses {
public:
    virtual ~RunningProcesses() = default;
    /// The start time of the process that has the pid now; none when no process has it.
    virtual std::optional<std::uint64_t> startTime(std::int32_t pid) = 0;
};

}  // namespace quorvel::engines
