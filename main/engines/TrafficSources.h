#pragma once

#include "main/engines/TrafficEngine.h"
#include "platform/process/ProcessInfo.h"
#include "platform/sockdiag/SocketByteCounter.h"

namespace quorvel::engines {

/// The per-process counters of the machine, counted in this process from the kernel's TCP socket
/// counters and written as the text the sampler reads. Also resolves executable paths, so that a
/// process that ended since the last tick is still named by the path it ran. Used on the poll
/// queue only.
class SocketCounterSource final : public TrafficTextSource, public ExecutablePathResolver {
public:
    SocketCounterSource() : counter_(kernel_, processes_) {}
    std::optional<std::string> read() override;
    std::optional<std::string> resolveExecutablePath(std::int32_t pid) override;
    /// Whether the kernel's close messages reach this process (else closed sockets count what
    /// was last seen of them).
    bool hearsCloses() const { return kernel_.hearsCloses(); }

private:
    sockdiag::LinuxSocketCounterKernel kernel_;
    sockdiag::LinuxSocketCounterProcesses processes_;
    sockdiag::SocketByteCounter counter_;
    process::ProcessInfo info_;
};

/// The open connections as lsof lists them.
class LsofSource final : public TrafficTextSource {
public:
    explicit LsofSource(std::string executable = "/usr/bin/lsof") : executable_(std::move(executable)) {}
    std::optional<std::string> read() override;

private:
    std::string executable_;
};

}  // namespace quorvel::engines
