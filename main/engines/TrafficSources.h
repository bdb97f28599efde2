#pragma once

#include "main/engines/TrafficSample.h"
#include "platform/process/ProcessInfo.h"
#include "platform/sockdiag/SocketByteCounter.h"

namespace quorvel::engines {

/// This program's own look at the machine: the per-process TCP totals counted from the kernel's
/// socket counters, and the peers of every TCP and connected UDP socket the processes it may look
/// into hold, from the same socket dump. Used on the poll queue only.
class SocketCounterSource final : public TrafficSampleSource {
public:
    SocketCounterSource() : counter_(kernel_, processes_) {}
    /// One reading of this source, and the connections; neither when the kernel could not be asked.
    TrafficSample sample() override;
    /// Whether the kernel's close messages reach this process (else closed sockets count what
    /// was last seen of them).
    bool hearsCloses() const { return kernel_.hearsCloses(); }

private:
    sockdiag::LinuxSocketCounterKernel kernel_;
    sockdiag::LinuxSocketCounterProcesses processes_;
    sockdiag::SocketByteCounter counter_;
};

/// The connections summed up from the peers of one process's sockets.
SocketSummary summarizePeers(const std::vector<sockdiag::IpAddress>& peers);

/// The machine's processes through /proc.
class ProcRunningProcesses final : public RunningProcesses {
public:
    std::optional<std::uint64_t> startTime(std::int32_t pid) override;

private:
    process::ProcessInfo info_;
};

}  // namespace quorvel::engines
