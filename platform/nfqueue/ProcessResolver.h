#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/log/Logger.h"
#include "platform/nfqueue/EarlierSockets.h"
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
/// Where nothing came with the packet, the socket's record is read; where there is none (it is older
/// than the programs, root's beyond the records' room, or attribution is off), the /proc scan finds
/// the processes holding it (sock_diag, /proc/net when sock_diag cannot answer, gives the inode;
/// `SocketOwnerCache` the holders, in every thread's file table); each holder, and each process that
/// held it when the programs were attached, must then be allowed. A socket of a user other than
/// root that was made since is never judged by its holders: without a record it is nobody's. What
/// the scan found for a named socket is kept while it lives.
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
        /// False reads the sockets older than the programs from /proc even where the kernel's
        /// iterator works (for tests and measuring).
        bool earlierByIterator = true;
    };
    /// How long an attributed process's executable, once verified, is named without looking again
    /// while the process runs that same file.
    static constexpr dispatch::Seconds kVerifiedExecutableReuse = 1.0;
    static constexpr const char* kKernelPath = "kernel_task";

    /// How flows were attributed, for tests and benchmarks.
    enum class Route { kernel, sender, creator, accepted, procScan, unnamed, overShare, unrecorded, none, count };
    using RouteCounts = std::array<std::uint64_t, static_cast<std::size_t>(Route::count)>;

    ProcessResolver();
    explicit ProcessResolver(Options options);

    /// Notes every socket there is now and who holds it, with the iterator `loaded` ahead where
    /// given: those nothing is recorded of (made before the attribution programs were attached) are
    /// judged by these holders as well as by whoever holds them when they send; any other socket of
    /// a user but root must have a record. Call once the programs are attached, before packets are
    /// judged or after `awaitEarlierSockets`: what is held between the two counts as held at the
    /// filter's start.
    void noteEarlierSockets(EarlierSockets::Iterator* loaded = nullptr);
    /// Says `noteEarlierSockets` is on its way from another thread, for the filter to start
    /// meanwhile: until it is done, a packet of a socket nothing is recorded of waits for it.
    void awaitEarlierSockets();
    /// What `noteEarlierSockets` found, for tests and the journal.
    const EarlierSockets& earlierSockets() const { return earlier_; }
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
    using Lock = std::unique_lock<std::mutex>;
    std::vector<flowfilter::SourceExecutable> resolve(const flowfilter::FlowOrigin& origin, Route& route, Lock& lock);
    std::vector<flowfilter::SourceExecutable> resolveNamed(const flowfilter::FlowOrigin& origin, Route& route,
                                                           Lock& lock);
    std::vector<flowfilter::SourceExecutable> scan(std::uint64_t inode);
    /// The executables of the processes that held the socket of `inode` when the programs were
    /// attached; none when none did, or one of them could not be named.
    std::optional<std::vector<flowfilter::SourceExecutable>> earlierHolders(std::uint64_t inode) const;
    /// A socket without a file that programs held when the filter started (or a connection accepted
    /// on such a listener before it was taken): its holders then. None for the kernel's own.
    std::optional<std::vector<flowfilter::SourceExecutable>> heldAtStart(const flowfilter::FlowOrigin& origin,
                                                                          Lock& lock);
    /// The TCP socket listening on `tuple`'s local address and port, if any.
    std::optional<sockdiag::SocketInfo> listenerOn(const SocketTuple& tuple);
    /// Whether a socket nothing is recorded of may be judged by its holders: root's (recorded only
    /// while there is room), one older than the programs, or a connection accepted for a listener
    /// that is (its inode then in `listener`, whose holders judge it too). A socket of no known user
    /// is not root's.
    bool judgedByHolders(std::uint64_t cookie, std::optional<std::uint32_t> uid, const SocketTuple& tuple,
                         const std::vector<std::uint64_t>& inodes, std::uint64_t& listener);
    /// The live socket's record, where nothing came with its packet.
    std::optional<std::vector<flowfilter::SourceExecutable>> recordOf(std::uint64_t cookie, Route& route);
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
    /// Every socket when the programs were attached, and its holders then: their executables,
    /// interned, by process (`kUnnamed` for one that could not be named).
    EarlierSockets earlier_;
    bool earlierPending_ = false;
    std::condition_variable earlierKnown_;
    static constexpr std::uint32_t kUnnamed = ~0u;
    std::vector<std::uint32_t> earlierNames_;  // by position in `earlier_.processes()`
    std::vector<flowfilter::SourceExecutable> earlierExecutables_;
    dispatch::Seconds lastNobodyLog_ = -1e9;
    std::uint64_t unloggedNobody_ = 0;
};

}  // namespace quorvel::nfqueue
