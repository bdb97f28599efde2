#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/flowfilter/FlowFilter.h"
#include "platform/log/Logger.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "platform/sockdiag/SocketDiag.h"
#include "platform/sockdiag/SocketOwners.h"

namespace quorvel::nfqueue {

/// The executable behind a flow on Linux. The flow's socket (sock_diag) gives its cookie, and the
/// attribution programs the process that first connected or sent on it, as it was at that moment:
/// a flow is judged by its real sender in constant time, whoever holds the socket now. A datagram
/// whose socket closed before the verdict is found by its port and peer.
///
/// Where the programs know nothing of the socket (it is older than the daemon, or attribution is
/// off), the /proc scan finds the processes holding it (sock_diag, /proc/net when sock_diag cannot
/// answer, gives the inode; `SocketOwnerCache` the holders); each holder must then be allowed.
/// Each executable is named by `process::runningExecutable` (the identifier both programs share,
/// verified against the file in the daemon's view). A socket without a file behind it belongs to
/// the kernel and resolves to "kernel_task".
/// Thread-safe; one lookup at a time. Works in the network namespace of the thread that made it.
class ProcessResolver final : public flowfilter::SourceResolver {
public:
    struct Options {
        std::string procRoot = "/proc";
        /// False forces the /proc/net tables (for measuring the fallback).
        bool useSockDiag = true;
        /// Who sent on each socket; none leaves the /proc scan alone. Must outlive the resolver.
        const SocketAttribution* attribution = nullptr;
        /// Where flows nobody can be found for are told, with their uid.
        log::Logger* logger = nullptr;
    };
    static constexpr const char* kKernelPath = "kernel_task";

    /// How flows were attributed, for tests and benchmarks.
    enum class Route { kernel, sender, creator, closedSocket, procScan, none, count };
    using RouteCounts = std::array<std::uint64_t, static_cast<std::size_t>(Route::count)>;

    ProcessResolver();
    explicit ProcessResolver(Options options);

    std::optional<flowfilter::SourceExecutable> executable(const flowfilter::FlowOrigin& origin) override;
    std::vector<flowfilter::SourceExecutable> executables(const flowfilter::FlowOrigin& origin) override;
    RouteCounts routeCounts() const;

    /// The steps on their own, for the benchmark's breakdown.
    std::optional<std::uint64_t> socketInode(const flowfilter::FlowOrigin& origin);
    std::optional<int> owningProcess(std::uint64_t inode, std::optional<std::uint32_t> uid);
    std::optional<flowfilter::SourceExecutable> processExecutable(int pid) const;
    /// The executable an attributed process ran: as /proc names it while the process still runs
    /// that file, else by the recorded path, verified only while it names that very file here.
    std::optional<flowfilter::SourceExecutable> attributedExecutable(const AttributedProcess& process) const;

private:
    std::vector<flowfilter::SourceExecutable> resolve(const flowfilter::FlowOrigin& origin, Route& route);
    std::vector<flowfilter::SourceExecutable> scan(std::uint64_t inode);

    Options options_;
    mutable std::mutex mutex_;
    std::unique_ptr<sockdiag::SocketDiag> diag_;
    sockdiag::SocketOwnerCache owners_;
    RouteCounts routes_{};
};

}  // namespace quorvel::nfqueue
