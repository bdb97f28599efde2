/*
 * Supplies the traffic engine with live readings: socket totals and peers from one counter sample,
 * and start times by pid. When the counter gives nothing, both lists stay empty, and the engine
 * then treats the next reading as following a gap.
 */
#include "main/engines/TrafficSources.h"

namespace quorvel::engines {

SocketSummary summarizePeers(const std::vector<sockdiag::IpAddress>& peers) {
    SocketSummary summary;
    // A dual-stack socket names an IPv4 peer in its IPv6 form; the host rule reads IPv4 text.
    for (const auto& peer : peers) summary.addPeer(sockdiag::unmappedFromIpv6(peer).text());
    return summary;
}

TrafficSample SocketCounterSource::sample() {
    TrafficSample sample;
    auto processes = counter_.sample();
    if (!processes) return sample;
    CounterReading reading{.source = CounterSource::own, .processes = {}};
    reading.processes.reserve(processes->size());
    for (auto& process : *processes) {
        if (!process.peers.empty()) {
            // Name and path are copied here because the counters entry below moves them out of the
            // process; the two steps cannot swap.
            sample.connections.push_back(ProcessConnections{.pid = process.pid,
                                                            .startTime = process.startTime,
                                                            .name = process.name,
                                                            .executablePath = process.executablePath,
                                                            .summary = summarizePeers(process.peers)});
        }
        reading.processes.push_back(ProcessCounters{.pid = process.pid,
                                                    .startTime = process.startTime,
                                                    .name = std::move(process.name),
                                                    .executablePath = std::move(process.executablePath),
                                                    .bytesIn = process.bytesIn,
                                                    .bytesOut = process.bytesOut});
    }
    // Added even when no process was listed, since the engine takes its presence as proof that
    // this source read the tick.
    sample.readings.push_back(std::move(reading));
    return sample;
}

std::optional<std::uint64_t> ProcRunningProcesses::startTime(std::int32_t pid) {
    const auto stat = info_.stat(pid);
    // The engine compares this with the start time from a sample to notice that a pid has passed
    // to another process.
    return stat ? std::optional(stat->startTime) : std::nullopt;
}

}  // namespace quorvel::engines
