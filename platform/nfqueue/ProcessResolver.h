#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/log/Logger.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "platform/sockdiag/SocketDiag.h"
#include "platform/sockdiag/SocketOwners.h"

namespace quorvel::nfqueue {

/// The executable behind a flow on Linux. A leaving packet's socket comes named by the driver (its
/// cookie) with what the attribution programs recorded of it: the process that first connected or
/// sent on it, else the one that made it (for an accepted connection, the listener's), as it was at
/// that moment. A flow is judged by that process in constant time, whoever holds the socket now. A
/// socket the driver could not name is nobody's: no executable. A flow that came in from another
/// host is judged by the socket that receives it (sock_diag gives its cookie).
///
/// Where nothing is recorded of the socket (it is older than the programs, or attribution is off),
/// the /proc scan finds the processes holding it (sock_diag, /proc/net when sock_diag cannot
/// answer, gives the inode; `SocketOwnerCache` the holders, in every thread's file table); each
/// holder must then be allowed. What the scan found for a named socket is kept while it lives.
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
        /// Paces how long a verified executable of an attributed process is taken on trust.
        const dispatch::Clock* clock = &dispatch::SystemClock::shared();
    };
    /// How long an attributed process's executable, once verified, is named without looking again
    /// while the process runs that same file.
    static constexpr dispatch::Seconds kVerifiedExecutableReuse = 1.0;
    static constexpr const char* kKernelPath = "kernel_task";

    /// How flows were attributed, for tests and benchmarks.
    enum class Route { kernel, sender, creator, accepted, procScan, unnamed, overShare, none, count };
    using RouteCounts = std::array<std::uint64_t, static_cast<std::size_t>(Route::count)>;

    ProcessResolver();
    explicit ProcessResolver(Options options);

    /// Notes who holds each socket now, for the sockets nothing is recorded of (those made before
    /// the attribution programs were attached): they are judged by these holders as well as by
    /// whoever holds them when they send. Call once the programs are attached.
    void noteEarlierSockets();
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
    std::vector<flowfilter::SourceExecutable> resolveNamed(const flowfilter::FlowOrigin& origin, Route& route);
    std::vector<flowfilter::SourceExecutable> scan(std::uint64_t inode);
    /// The inodes the socket of `cookie` may have: exactly its own where sock_diag finds it, else
    /// those of every socket on its local port.
    std::vector<std::uint64_t> inodesOf(std::uint64_t cookie, const SocketTuple& tuple);

    struct RunningFile {
        std::uint32_t tgid = 0;
        std::uint64_t device = 0, inode = 0;
        std::int32_t mountId = 0;
        bool operator==(const RunningFile&) const = default;
    };
    struct RunningFileHash {
        std::size_t operator()(const RunningFile& f) const noexcept;
    };
    struct VerifiedExecutable {
        flowfilter::SourceExecutable executable;
        dispatch::Seconds at = 0;
    };

    Options options_;
    mutable std::mutex mutex_;
    mutable std::mutex verifiedLock_;
    mutable std::unordered_map<RunningFile, VerifiedExecutable, RunningFileHash> verified_;
    std::unique_ptr<sockdiag::SocketDiag> diag_;
    sockdiag::SocketOwnerCache owners_;
    RouteCounts routes_{};
    /// Holders found by the scan for named sockets nothing was recorded of; a socket's cookie is
    /// never reused, so a remembered answer holds while the socket lives.
    std::unordered_map<std::uint64_t, std::vector<flowfilter::SourceExecutable>> scanned_;
    /// The holders of every socket when the programs were attached, by inode.
    std::unordered_map<std::uint64_t, std::vector<flowfilter::SourceExecutable>> earlier_;
    dispatch::Seconds lastNobodyLog_ = -1e9;
    std::uint64_t unloggedNobody_ = 0;
};

}  // namespace quorvel::nfqueue
