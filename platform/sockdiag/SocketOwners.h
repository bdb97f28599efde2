#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::sockdiag {

/// Which process holds each of `inodes`, found by reading the socket links in /proc/PID/fd of
/// every process the caller may look into (its own user's, or all when privileged). Inodes no
/// readable process holds are left out. `procRoot` is the /proc mount (tests give a fake tree).
/// The processes in `likely` are looked into first: the scan ends as soon as every inode is found,
/// and new sockets mostly belong to processes that already had some.
std::map<std::uint32_t, std::int32_t> findSocketOwners(const std::string& procRoot,
                                                       const std::set<std::uint32_t>& inodes,
                                                       const std::set<std::int32_t>& likely = {});

/// Every socket inode any process holds, with the processes holding it, from the socket links of
/// every process's and every thread's file table (a thread may have one of its own).
std::map<std::uint64_t, std::vector<int>> allSocketHolders(const std::string& procRoot);

/// Finds the process holding a socket inode through the `socket:[N]` links of /proc/PID/fd.
/// Links seen in earlier scans are kept and checked with one readlink before use. On a miss the
/// processes are scanned once more, best candidates first: the ones that recently owned a looked-up
/// socket, then those owned by the socket's uid (newest first), then the rest; the scan stops
/// at the owner. A socket that no process holds is never remembered.
class SocketOwnerCache {
public:
    explicit SocketOwnerCache(std::string procRoot = "/proc");

    std::optional<int> owner(std::uint64_t inode, std::optional<std::uint32_t> uid);
    /// Every process holding the socket, from a scan of all of them and of every thread's file
    /// table (a thread may have one of its own).
    std::vector<int> holders(std::uint64_t inode);

    /// Counters for tests and benchmarks.
    struct Stats {
        std::uint64_t hits = 0;
        std::uint64_t rescans = 0;
        std::uint64_t processesScanned = 0;
    };
    const Stats& stats() const { return stats_; }

private:
    struct Holder {
        int pid;
        int fd;
    };
    bool stillHolds(const Holder& holder, std::uint64_t inode) const;
    /// Records every socket link of `pid`; true when `inode` is among them.
    bool scanProcess(int pid, std::uint64_t inode);
    /// Whether a thread of `pid` with a file table of its own holds `inode`.
    bool threadHolds(int pid, std::uint64_t inode);
    void remember(int pid);

    std::string procRoot_;
    std::unordered_map<std::uint64_t, Holder> holders_;
    std::deque<int> recent_;
    Stats stats_;
};

/// The inode of a `socket:[N]` link target, or none for any other target.
std::optional<std::uint64_t> socketInode(std::string_view linkTarget);

}  // namespace quorvel::sockdiag
