#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessInfo.h"
#include "platform/sockdiag/SockDiag.h"
#include "platform/sockdiag/SocketAddressOwners.h"

namespace quorvel::sockdiag {

/// The kernel's view of TCP sockets: those open now, those listening, and those destroyed since
/// the last look; and of the UDP sockets connected to a peer.
class SocketCounterKernel {
public:
    virtual ~SocketCounterKernel() = default;
    /// None when the kernel could not be asked.
    virtual std::optional<std::vector<TcpSocketCounters>> openSockets() = 0;
    /// None when the kernel could not be asked.
    virtual std::optional<std::vector<TcpSocketCounters>> listeningSockets() = 0;
    virtual std::vector<TcpSocketCounters> closedSockets() = 0;
    /// None when the kernel could not be asked.
    virtual std::optional<std::vector<TcpSocketCounters>> connectedDatagramSockets() {
        return std::vector<TcpSocketCounters>{};
    }
};

/// What the counter needs to know about processes.
class SocketCounterProcesses {
public:
    virtual ~SocketCounterProcesses() = default;
    /// The holders of `inodes`; those in `likely` are looked at first.
    virtual std::map<std::uint32_t, std::int32_t> socketOwners(const std::set<std::uint32_t>& inodes,
                                                               const std::set<std::int32_t>& likely) = 0;
    /// Whether processes of `uid` can be looked into at all.
    virtual bool canSeeProcessesOf(std::uint32_t uid) = 0;
    virtual std::optional<process::ProcessStat> stat(std::int32_t pid) = 0;
    virtual std::optional<std::string> executablePath(std::int32_t pid) = 0;
    /// Whether some process has the pid: far cheaper than `stat`, but blind to a pid reused by a
    /// new process.
    virtual bool exists(std::int32_t pid) { return stat(pid).has_value(); }
};

/// The machine's kernel through sock_diag.
class LinuxSocketCounterKernel final : public SocketCounterKernel {
public:
    std::optional<std::vector<TcpSocketCounters>> openSockets() override { return dumper_.dumpTcp(); }
    std::optional<std::vector<TcpSocketCounters>> listeningSockets() override { return dumper_.dumpTcpListeners(); }
    std::vector<TcpSocketCounters> closedSockets() override { return listener_.drain(); }
    std::optional<std::vector<TcpSocketCounters>> connectedDatagramSockets() override {
        return dumper_.dumpConnectedUdp();
    }
    bool hearsCloses() const { return listener_.isListening(); }

private:
    SockDiagCloseListener listener_;  // joined first, so no close after the first dump is missed
    SockDiagDumper dumper_;
};

/// The machine's processes through /proc.
class LinuxSocketCounterProcesses final : public SocketCounterProcesses {
public:
    explicit LinuxSocketCounterProcesses(std::string procRoot = "/proc") : info_(std::move(procRoot)) {}
    std::map<std::uint32_t, std::int32_t> socketOwners(const std::set<std::uint32_t>& inodes,
                                                       const std::set<std::int32_t>& likely) override;
    bool canSeeProcessesOf(std::uint32_t uid) override;
    std::optional<process::ProcessStat> stat(std::int32_t pid) override { return info_.stat(pid); }
    std::optional<std::string> executablePath(std::int32_t pid) override { return info_.executablePath(pid); }
    bool exists(std::int32_t pid) override;

private:
    process::ProcessInfo info_;
};

/// Cumulative traffic of one process, and the peers it is connected to now.
struct ProcessTraffic {
    std::int32_t pid = 0;
    /// With the pid, the process's identity: clock ticks after boot, as /proc/PID/stat gives it.
    std::uint64_t startTime = 0;
    std::string name;            // as identity::processName gives it
    std::string executablePath;  // as identity::executablePath gives it; empty when unreadable
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    /// The process has ended; its totals may still rise while its sockets finish closing.
    bool exited = false;
    /// The distinct remote addresses of the connected TCP and UDP sockets it holds, ascending.
    std::vector<IpAddress> peers;
};

/// Per-process TCP byte totals that never go backwards, from per-socket counters. A socket counts
/// for the process found holding it when the socket was first seen; its final counters come from
/// the kernel's close message, so traffic of sockets closed between two samples is kept.
///
/// A socket no process was seen holding (closed before any sample saw it, or let go of by its
/// process before that) counts for the owner its addresses tell, if any: the owner of the
/// listener that accepted it, or of a socket placed earlier under the same addresses. Otherwise
/// it is not counted: no owner is guessed.
///
/// The kernel sends a close message some time after the socket has left its tables, so a socket
/// missing from a dump is counted as last seen and waits a few seconds for its message before that
/// becomes final. A process that ended is reported, under the name and path remembered from when
/// it was last seen, in every sample until nothing more can be credited to it: its sockets closing
/// in the background after it ended, or waiting for their close messages, still count for it. A
/// process identifier reused by a new process starts again from nothing; the ended process it
/// replaced is then forgotten.
///
/// Not counted: UDP and other protocols, sockets of processes whose /proc entries the caller may
/// not read, and client sockets opened and closed entirely between two samples.
///
/// Each process found holding a TCP socket or a connected UDP socket is tracked, by pid and start
/// time, under the name and executable path read when it was first found, and reported with the
/// peers of the sockets it holds now. Whether a tracked process still runs is checked in full
/// (start time, and a new program it may have exec'd) every `kFullCheckEvery` samples; in between
/// it is asked cheaply of a process that the dump no longer shows holding a socket, the way one
/// that ended shows first (a process that ended while a child holds on to its sockets waits for
/// the full check).
class SocketByteCounter {
public:
    /// How long a socket missing from the dumps waits for its close message.
    static constexpr dispatch::Seconds kCloseMessageWait = 5.0;
    /// How long an ended process is remembered at most for sockets still closing in the background.
    static constexpr dispatch::Seconds kEndedProcessMemory = 120.0;
    /// Every this many samples, each tracked process's start time and program are read again.
    static constexpr int kFullCheckEvery = 15;

    SocketByteCounter(SocketCounterKernel& kernel, SocketCounterProcesses& processes,
                      const dispatch::Clock& clock = dispatch::SystemClock::shared())
        : kernel_(kernel), processes_(processes), clock_(clock) {}

    /// The tracked processes, ascending by pid. None when the kernel could not be asked.
    std::optional<std::vector<ProcessTraffic>> sample();

private:
    using Owner = SocketOwner;
    enum class Ownership { owned, needsOwner, unowned };
    struct Socket {
        Ownership ownership = Ownership::needsOwner;
        Owner owner;
        std::uint32_t inode = 0;
        std::uint32_t uid = 0;
        SocketTuple tuple;
        // What was counted for earlier owners, then the latest counters seen.
        std::uint64_t baseIn = 0, baseOut = 0, lastIn = 0, lastOut = 0;
        bool seen = false;
        // The latest dump showed it held by no process: it is closing in the background.
        bool orphaned = false;
        std::optional<dispatch::Seconds> missingSince;
        IpAddress remote;  // as of the latest dump; unspecified until connected
    };
    /// A connected UDP socket: only its holder and peer matter.
    struct Datagram {
        Ownership ownership = Ownership::needsOwner;
        Owner owner;
        std::uint32_t inode = 0;
        IpAddress remote;
    };
    struct Process {
        std::uint64_t startTime = 0;
        std::string rawComm;
        std::string name;
        std::string executablePath;
        std::uint64_t closedIn = 0, closedOut = 0;
        long heldAt = -1;  // the last sample whose dump showed it holding a socket
    };
    struct EndedProcess {
        Process process;
        dispatch::Seconds endedAt = 0;
        bool reported = false;
    };

    /// Cookies of sockets given up waiting for their close message, remembered at most.
    static constexpr std::size_t kGivenUpCookies = 4096;

    static Process newProcess(const process::ProcessStat& stat, std::optional<std::string> executablePath);
    bool adopt(std::int32_t pid, std::vector<std::pair<std::int32_t, Process>>& departed);
    Process* ownerProcess(const Owner& owner);
    void placeListeners(const std::map<std::uint32_t, std::int32_t>& owners);
    /// The process the addresses of `socket` tell, tracked from now on; none when nothing tells.
    std::optional<Owner> ownerByAddress(const TcpSocketCounters& socket);
    void creditUnplacedClose(const TcpSocketCounters& closed);
    void giveUp(std::uint64_t cookie);
    void addClosed(const Socket& socket);
    void forgetEnded(std::map<std::int32_t, EndedProcess>::iterator ended);
    void retire(std::int32_t pid, Process process, dispatch::Seconds now);
    void trackDatagrams(const std::vector<TcpSocketCounters>& connected, std::set<std::uint32_t>& wanted);
    void checkLiveProcesses(std::vector<std::pair<std::int32_t, Process>>& departed);
    std::map<Owner, std::vector<IpAddress>> peersOfLiveProcesses() const;

    SocketCounterKernel& kernel_;
    SocketCounterProcesses& processes_;
    const dispatch::Clock& clock_;
    std::unordered_map<std::uint64_t, Socket> sockets_;
    std::map<std::int32_t, Process> live_;
    std::map<std::int32_t, EndedProcess> ended_;
    std::unordered_map<std::uint64_t, Datagram> datagrams_;
    SocketAddressOwners addressOwners_;
    long samples_ = 0;
    std::unordered_set<std::uint64_t> givenUp_;
    std::deque<std::uint64_t> givenUpOrder_;
};

}  // namespace quorvel::sockdiag
