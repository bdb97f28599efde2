#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/nfqueue/SocketTraffic.h"
#include "platform/process/ProcessInfo.h"
#include "shared/FilterProtocols.h"
#include "shared/TrafficStrings.h"

namespace quorvel::extension {

/// What the totals need to know about processes.
class TrafficProcesses {
public:
    virtual ~TrafficProcesses() = default;
    /// The running process's start time (clock ticks after boot); none when no process has the pid.
    virtual std::optional<std::uint64_t> startTime(std::int32_t pid) = 0;
    virtual std::optional<std::string> executablePath(std::int32_t pid) = 0;
    virtual std::optional<std::string> processName(std::int32_t pid) = 0;
    /// The path recorded for the executable file (device, inode) when it ran; none when not known.
    virtual std::optional<std::string> recordedPath(std::uint64_t device, std::uint64_t inode) = 0;
};

/// The machine's processes through /proc; recorded paths from `recorded` when given.
class ProcTrafficProcesses final : public TrafficProcesses {
public:
    using RecordedPath = std::function<std::optional<std::string>(std::uint64_t device, std::uint64_t inode)>;
    explicit ProcTrafficProcesses(RecordedPath recorded = {}, std::string procRoot = "/proc")
        : recorded_(std::move(recorded)), info_(std::move(procRoot)) {}
    std::optional<std::uint64_t> startTime(std::int32_t pid) override;
    std::optional<std::string> executablePath(std::int32_t pid) override { return info_.executablePath(pid); }
    std::optional<std::string> processName(std::int32_t pid) override { return info_.processName(pid); }
    std::optional<std::string> recordedPath(std::uint64_t device, std::uint64_t inode) override {
        return recorded_ ? recorded_(device, inode) : std::nullopt;
    }

private:
    RecordedPath recorded_;
    process::ProcessInfo info_;
};

/// One process's totals as the daemon counted them.
struct CountedProcess {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    std::string name;
    std::string executablePath;  // empty when unknown
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    bool exited = false;
    /// The addresses its open sockets connected to, as text, ascending.
    std::vector<std::string> peers;
};

/// The daemon's per-process traffic: cumulative payload bytes in and out of every process, by pid
/// and start time (a reused pid starts afresh), from the per-socket counters of the kernel
/// programs; and the addresses its open sockets connected to. Figures never go down. A closed
/// socket's counters are folded into its owner's totals and deleted once final: a TCP connection
/// at its close at once, a datagram socket once a collection found nothing more after its close,
/// anything else once its counters stopped changing for `kClosedSettle`. An ended process is still
/// reported, marked exited, under the name and path it had while it ran, for `kEndedProcessMemory`
/// after it ended. Thread-safe.
class TrafficTotals {
public:
    static constexpr dispatch::Seconds kEndedProcessMemory = 120.0;
    /// How long a closed socket's counters that the kernel has not called final must stay unchanged
    /// before they are taken as final: a connection still sends what the application left in it.
    static constexpr dispatch::Seconds kClosedSettle = 5.0;

    TrafficTotals(nfqueue::SocketTrafficReader& sockets, TrafficProcesses& processes, const dispatch::Clock& clock);

    /// Takes in the sockets' counters as they are now.
    void collect();
    /// Collects when there may be counters to delete: a socket was closed since the last
    /// collection, or one closed before has counters still kept. Reading every counter costs the
    /// same with few sockets as with many; an idle machine needs no reading. Returns whether it
    /// collected.
    bool collectWhenClosed();
    /// The processes counted so far, ascending by pid (an ended one before a live one of the same
    /// pid): all of them, or only those of the user `visibleTo`.
    std::vector<CountedProcess> processes(std::optional<std::uint32_t> visibleTo) const;
    /// The same as the answer to a caller of user `visibleTo` (all users' for none) that holds
    /// what `request` says of the string table kept for that user.
    TrafficCountersReply reply(std::optional<std::uint32_t> visibleTo, const TrafficCountersRequest& request);

private:
    struct Key {
        std::int32_t pid = 0;
        std::uint64_t startTime = 0;
        auto operator<=>(const Key&) const = default;
    };
    struct Process {
        std::uint32_t uid = 0;
        std::string name;
        std::string executablePath;
        std::int64_t bytesIn = 0;
        std::int64_t bytesOut = 0;
        std::optional<dispatch::Seconds> endedAt;
        std::size_t openSockets = 0;  // as of the last collection
        std::set<sockdiag::IpAddress> peers;  // of the open sockets, as of the last collection
        std::size_t sockets = 0;      // counters still held in the kernel
    };
    struct Socket {
        Key owner;
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        std::optional<dispatch::Seconds> settledSince;  // closed and unchanged
        bool final = false;        // as of the collection before
        std::uint64_t seenIn = 0;  // the collection that last found it
    };

    Process& owner(const nfqueue::SocketTrafficRecord& record);
    /// Takes in one socket's counters; true when they are final and may go.
    bool take(const nfqueue::SocketTrafficRecord& record, dispatch::Seconds now);
    void endProcesses(dispatch::Seconds now);

    nfqueue::SocketTrafficReader& sockets_;
    TrafficProcesses& processes_;
    const dispatch::Clock& clock_;
    mutable std::mutex lock_;
    std::map<Key, Process> totals_;
    std::unordered_map<std::uint64_t, Socket> known_;
    std::uint64_t collections_ = 0;
    std::uint64_t closedSeen_ = 0;   // the kernel's count of closed sockets at the last collection
    std::size_t keptClosed_ = 0;     // closed sockets whose counters the last collection kept
    // One per user answered (and one for all), so no user learns another's paths.
    std::map<std::optional<std::uint32_t>, TrafficStringTable> tables_;
    std::uint64_t nextTableId_;
};

}  // namespace quorvel::extension
