/*
 * Maps socket inodes to the processes that hold them, by reading the `socket:[N]` links in the fd
 * folders under a proc root. The free functions make one-off scans: findSocketOwners stops once
 * every wanted inode has an owner, while allSocketHolders also walks the threads' tables.
 * SocketOwnerCache keeps a map from inode to pid and descriptor, which scanProcess fills with each
 * link it meets, so a scan for one socket also serves later lookups. Its owner method tries that
 * map first and scans processes only on a miss. The cache takes no lock, so callers must not use
 * one object from two threads at once.
 */
#include "platform/sockdiag/SocketOwners.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace quorvel::sockdiag {

namespace {

constexpr std::size_t kRecentProcesses = 8;
// Stale links pile up as sockets close; past this size the map starts over.
constexpr std::size_t kMaxRemembered = 1 << 17;

// Accepts a name only when all of it is a positive decimal number that fits an int: "1234" gives
// 1234, while "self", "0" and "12a" give none. from_chars stops at the "a" of "12a" without an
// error, so the check of `end` is what rejects it.
std::optional<int> parsePid(const char* name) {
    int pid = 0;
    const std::string_view text(name);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

/// The process folders of `procRoot`, in the order the directory lists them.
std::vector<int> listProcesses(const std::string& procRoot) {
    std::vector<int> pids;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return pids;
    while (const dirent* entry = ::readdir(dir)) {
        if (const auto pid = parsePid(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(dir);
    return pids;
}

/// Calls `visit(fd, inode)` for each socket link in the fd folder at `fdPath` (relative to
/// `atFd`). False when the folder could not be read: the process is gone, or not ours to read.
template <typename Visit>
bool forEachSocketLink(int atFd, const std::string& fdPath, Visit&& visit) {
    const int dirFd = ::openat(atFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    // On success the directory stream owns dirFd and closedir closes it; only a failed fdopendir
    // leaves it to be closed by hand. The descriptor still serves readlinkat inside the loop.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    char target[64];
    while (const dirent* entry = ::readdir(dir)) {
        const auto fd = parsePid(entry->d_name);
        // parsePid turns down 0, yet 0 is a valid descriptor, so it is let through here and
        // reported by value_or(0). The entries "." and ".." are skipped.
        if (!fd && std::string_view(entry->d_name) != "0") continue;
        const ssize_t n = ::readlinkat(dirFd, entry->d_name, target, sizeof target);
        // readlinkat neither terminates the text nor reports truncation, so a result that fills
        // the buffer may be cut short and is skipped. A socket link needs at most 8 + 20 + 1 = 29
        // bytes.
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
        if (const auto inode = socketInode(std::string_view(target, static_cast<std::size_t>(n))))
            visit(fd.value_or(0), *inode);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

std::optional<std::uint64_t> socketInode(std::string_view target) {
    constexpr std::string_view prefix = "socket:[";
    // Demands at least one character between the brackets: "socket:[]" has 9 and is refused,
    // "socket:[7]" has 10 and passes. This also keeps the length computed below from wrapping
    // around.
    if (target.size() <= prefix.size() + 1 || target.substr(0, prefix.size()) != prefix || target.back() != ']') {
        return std::nullopt;
    }
    const std::string_view digits = target.substr(prefix.size(), target.size() - prefix.size() - 1);
    std::uint64_t inode = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    // Everything between the brackets must be digits, and a number beyond 64 bits is refused too.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return inode;
}

std::map<std::uint32_t, std::int32_t> findSocketOwners(const std::string& procRoot,
                                                       const std::set<std::uint32_t>& inodes,
                                                       const std::set<std::int32_t>& likely) {
    std::map<std::uint32_t, std::int32_t> owners;
    if (inodes.empty()) return owners;
    const int procFd = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return owners;
    std::vector<int> pids = listProcesses(procRoot);
    std::sort(pids.begin(), pids.end());
    // The stable partition keeps ascending order within both groups: pids 3, 5, 9 with 9 likely
    // become 9, 3, 5.
    std::stable_partition(pids.begin(), pids.end(), [&](int pid) { return likely.contains(pid); });
    for (const int pid : pids) {
        // Inodes above 32 bits are passed over rather than narrowed to a value that could match by
        // accident. emplace leaves an existing owner in place.
        forEachSocketLink(procFd, std::to_string(pid) + "/fd", [&](int, std::uint64_t inode) {
            // A socket held by several processes goes to the first one looked into; lower pids
            // are looked into first within each group.
            if (inode <= UINT32_MAX && inodes.contains(static_cast<std::uint32_t>(inode)))
                owners.emplace(static_cast<std::uint32_t>(inode), pid);
        });
        // Only wanted inodes become keys of `owners`, so equal sizes mean that none is left to
        // find.
        if (owners.size() == inodes.size()) break;
    }
    ::close(procFd);
    return owners;
}

std::map<std::uint64_t, std::vector<int>> allSocketHolders(const std::string& procRoot) {
    std::map<std::uint64_t, std::vector<int>> holders;
    // A process can show one inode through several descriptors or threads. Its tables are all read
    // before the next process's, so comparing with the last pid is enough to drop the repeats.
    const auto add = [&](std::uint64_t inode, int pid) {
        auto& pids = holders[inode];
        if (pids.empty() || pids.back() != pid) pids.push_back(pid);
    };
    for (const int pid : listProcesses(procRoot)) {
        const std::string process = procRoot + "/" + std::to_string(pid);
        forEachSocketLink(AT_FDCWD, process + "/fd", [&](int, std::uint64_t inode) { add(inode, pid); });
        for (const int tid : listProcesses(process + "/task")) {
            if (tid == pid) continue;
            forEachSocketLink(AT_FDCWD, process + "/task/" + std::to_string(tid) + "/fd",
                              [&](int, std::uint64_t inode) { add(inode, pid); });
        }
    }
    return holders;
}

SocketOwnerCache::SocketOwnerCache(std::string procRoot) : procRoot_(std::move(procRoot)) {}

// The descriptor may have been closed or reused since the scan, so the entry counts only while its
// link still names this inode. An unreadable link counts as no longer held.
bool SocketOwnerCache::stillHolds(const Holder& holder, std::uint64_t inode) const {
    const std::string path = procRoot_ + "/" + std::to_string(holder.pid) + "/fd/" + std::to_string(holder.fd);
    char target[64];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 && socketInode(std::string_view(target, static_cast<std::size_t>(n))) == inode;
}

// Reads the whole table even after a match, so that the process's other sockets are remembered as
// well. When several processes hold one inode, the entry names the one scanned last.
bool SocketOwnerCache::scanProcess(int pid, std::uint64_t inode) {
    ++stats_.processesScanned;
    bool found = false;
    forEachSocketLink(AT_FDCWD, procRoot_ + "/" + std::to_string(pid) + "/fd", [&](int fd, std::uint64_t socket) {
        holders_[socket] = Holder{pid, fd};
        found = found || socket == inode;
    });
    return found;
}

// Moves `pid` to the front without duplicating it, and drops the oldest past the limit: from 4, 7,
// 9, remembering 9 gives 9, 4, 7.
void SocketOwnerCache::remember(int pid) {
    recent_.erase(std::remove(recent_.begin(), recent_.end(), pid), recent_.end());
    recent_.push_front(pid);
    if (recent_.size() > kRecentProcesses) recent_.pop_back();
}

std::optional<int> SocketOwnerCache::owner(std::uint64_t inode, std::optional<std::uint32_t> uid) {
    if (const auto known = holders_.find(inode); known != holders_.end()) {
        if (stillHolds(known->second, inode)) {
            ++stats_.hits;
            remember(known->second.pid);
            return known->second.pid;
        }
        // Dropped before the scan, so a socket that has since closed leaves no entry behind.
        holders_.erase(known);
    }
    ++stats_.rescans;
    // Cleared before scanning, so that what this scan records survives.
    if (holders_.size() > kMaxRemembered) holders_.clear();

    // This copy is used twice: its processes are scanned first, then left out of the full listing
    // below.
    std::vector<int> recent(recent_.begin(), recent_.end());
    for (const int pid : recent) {
        if (scanProcess(pid, inode)) {
            remember(pid);
            return pid;
        }
    }
    std::vector<int> sameUser, others;
    const int rootFd = ::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return std::nullopt;
    if (DIR* dir = ::fdopendir(rootFd)) {
        while (const dirent* entry = ::readdir(dir)) {
            const auto pid = parsePid(entry->d_name);
            if (!pid || std::find(recent.begin(), recent.end(), *pid) != recent.end()) continue;
            struct stat st {};
            // The folder's owner stands for the process's user. Without a uid, or when fstatat
            // fails, the process joins `others` and is still scanned, only later.
            const bool mine = uid && ::fstatat(rootFd, entry->d_name, &st, 0) == 0 && st.st_uid == *uid;
            (mine ? sameUser : others).push_back(*pid);
        }
        ::closedir(dir);
    } else {
        ::close(rootFd);
        return std::nullopt;
    }
    // Newer processes are likelier to have just opened a socket.
    std::sort(sameUser.rbegin(), sameUser.rend());
    std::sort(others.rbegin(), others.rend());
    for (const auto* group : {&sameUser, &others}) {
        for (const int pid : *group) {
            if (scanProcess(pid, inode)) {
                remember(pid);
                return pid;
            }
        }
    }
    return std::nullopt;
}

// Nothing found here goes into holders_, because stillHolds checks entries through the process's
// own fd folder.
bool SocketOwnerCache::threadHolds(int pid, std::uint64_t inode) {
    const std::string tasks = procRoot_ + "/" + std::to_string(pid) + "/task";
    bool found = false;
    for (const int tid : listProcesses(tasks)) {
        // The process's own table was read already; a thread may have one of its own.
        if (tid == pid) continue;
        ++stats_.processesScanned;
        forEachSocketLink(AT_FDCWD, tasks + "/" + std::to_string(tid) + "/fd",
                          [&](int, std::uint64_t socket) { found = found || socket == inode; });
        if (found) break;
    }
    return found;
}

// Scans every listed process without stopping at a match. Thread tables are read only where the
// process's own table lacks the inode.
std::vector<int> SocketOwnerCache::holders(std::uint64_t inode) {
    ++stats_.rescans;
    if (holders_.size() > kMaxRemembered) holders_.clear();
    std::vector<int> found;
    for (const int pid : listProcesses(procRoot_)) {
        if (scanProcess(pid, inode) || threadHolds(pid, inode)) found.push_back(pid);
    }
    if (!found.empty()) remember(found.front());
    return found;
}

}  // namespace quorvel::sockdiag
