#include "platform/sockdiag/SocketByteCounter.h"

#include <algorithm>
#include <limits>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/FileSystem.h"
#include "platform/sockdiag/SocketOwners.h"
#include "shared/ExecutableIdentity.h"

namespace quorvel::sockdiag {

namespace {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::map<std::uint32_t, std::int32_t> LinuxSocketCounterProcesses::socketOwners(
    const std::set<std::uint32_t>& inodes, const std::set<std::int32_t>& likely) {
    return findSocketOwners(info_.root(), inodes, likely);
}

bool LinuxSocketCounterProcesses::canSeeProcessesOf(std::uint32_t uid) {
    // Another user's /proc/PID/fd needs privileges; without them a scan for its sockets is wasted.
    static const bool privileged = [] {
        std::uint64_t effective = 0;
        const auto status = files::RealFileSystem::shared().readFile("/proc/self/status", 65536);
        if (!status) return false;
        const auto at = status->find("\nCapEff:");
        if (at == std::string::npos) return false;
        effective = std::strtoull(status->c_str() + at + 8, nullptr, 16);
        constexpr int kCapSysPtrace = 19;
        return (effective >> kCapSysPtrace & 1) != 0;
    }();
    return privileged || uid == ::geteuid();
}

bool LinuxSocketCounterProcesses::exists(std::int32_t pid) {
    // Another user's process answers "not permitted", which still means it is there.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

SocketByteCounter::Process SocketByteCounter::newProcess(const process::ProcessStat& stat,
                                                         std::optional<std::string> executablePath) {
    Process process;
    process.startTime = stat.startTime;
    process.rawComm = stat.comm;
    process.name = identity::processName(stat.comm);
    process.executablePath = std::move(executablePath).value_or("");
    return process;
}

// Makes sure `pid` is tracked as the process running under it now. An older process under the
// same pid has ended: it moves to `departed`.
bool SocketByteCounter::adopt(std::int32_t pid, std::vector<std::pair<std::int32_t, Process>>& departed) {
    const auto stat = processes_.stat(pid);
    if (!stat) return false;
    const auto found = live_.find(pid);
    if (found != live_.end()) {
        if (found->second.startTime == stat->startTime) return true;
        departed.emplace_back(pid, std::move(found->second));
        live_.erase(found);
    }
    live_.emplace(pid, newProcess(*stat, processes_.executablePath(pid)));
    return true;
}

SocketByteCounter::Process* SocketByteCounter::ownerProcess(const Owner& owner) {
    if (const auto live = live_.find(owner.pid); live != live_.end() && live->second.startTime == owner.startTime)
        return &live->second;
    if (const auto ended = ended_.find(owner.pid);
        ended != ended_.end() && ended->second.process.startTime == owner.startTime)
        return &ended->second.process;
    return nullptr;
}

void SocketByteCounter::addClosed(const Socket& socket) {
    if (socket.ownership != Ownership::owned) return;
    if (Process* process = ownerProcess(socket.owner)) {
        process->closedIn = saturatingAdd(process->closedIn, socket.lastIn - socket.baseIn);
        process->closedOut = saturatingAdd(process->closedOut, socket.lastOut - socket.baseOut);
    }
}

// Whatever its sockets still move or announce is no longer counted for anyone.
void SocketByteCounter::forgetEnded(std::map<std::int32_t, EndedProcess>::iterator ended) {
    const Owner owner{ended->first, ended->second.process.startTime};
    for (auto& [cookie, socket] : sockets_)
        if (socket.ownership == Ownership::owned && socket.owner == owner) socket.ownership = Ownership::unowned;
    ended_.erase(ended);
}

void SocketByteCounter::placeListeners(const std::map<std::uint32_t, std::int32_t>& owners) {
    for (auto& [cookie, listener] : addressOwners_.listeners()) {
        if (!SocketAddressOwners::wantsOwner(listener)) continue;
        listener.ownership = SocketAddressOwners::Ownership::unowned;
        listener.lookAgain = false;
        const auto owner = owners.find(listener.inode);
        if (owner == owners.end()) continue;
        // Not tracked until something is credited to it: a process that only listens has no traffic.
        if (const auto stat = processes_.stat(owner->second)) {
            listener.ownership = SocketAddressOwners::Ownership::owned;
            listener.owner = {owner->second, stat->startTime};
        }
    }
}

// One ended process per pid; an older one under the same pid is let go.
void SocketByteCounter::retire(std::int32_t pid, Process process, dispatch::Seconds now) {
    addressOwners_.ownerEnded({pid, process.startTime});
    if (const auto older = ended_.find(pid); older != ended_.end()) forgetEnded(older);
    ended_.emplace(pid, EndedProcess{std::move(process), now, false});
}

std::optional<SocketByteCounter::Owner> SocketByteCounter::ownerByAddress(const TcpSocketCounters& socket) {
    if (!processes_.canSeeProcessesOf(socket.uid)) return std::nullopt;
    const auto owner = addressOwners_.ownerOf(socket.tuple);
    if (const auto live = owner ? live_.find(owner->pid) : live_.end();
        live != live_.end() && live->second.startTime == owner->startTime) {
        // Between full checks a tracked process is only known to have some process under its pid:
        // credit goes to it only once it is sure to be the same one.
        const auto stat = processes_.stat(owner->pid);
        if (!stat || stat->startTime != owner->startTime) {
            Process ended = std::move(live->second);
            live_.erase(live);
            retire(owner->pid, std::move(ended), clock_.monotonicNow());
        }
    }
    if (!owner || ownerProcess(*owner)) return owner;
    // A listener's owner, tracked from its first credit, if it still runs and its pid is not
    // another tracked process's by now.
    const auto stat = processes_.stat(owner->pid);
    if (!live_.contains(owner->pid) && stat && stat->startTime == owner->startTime) {
        live_.emplace(owner->pid, newProcess(*stat, processes_.executablePath(owner->pid)));
        return owner;
    }
    // Gone: whoever holds its listeners now is looked for at the next sample.
    addressOwners_.ownerForgotten(*owner);
    return std::nullopt;
}

// A close message of a socket no sample saw: its final counters are all it ever moved.
void SocketByteCounter::creditUnplacedClose(const TcpSocketCounters& closed) {
    if ((closed.bytesIn == 0 && closed.bytesOut == 0) || givenUp_.contains(closed.cookie)) return;
    if (const auto owner = ownerByAddress(closed)) {
        Process* process = ownerProcess(*owner);
        process->closedIn = saturatingAdd(process->closedIn, closed.bytesIn);
        process->closedOut = saturatingAdd(process->closedOut, closed.bytesOut);
    }
}

// Its close message may still come: it must not count a second time.
void SocketByteCounter::giveUp(std::uint64_t cookie) {
    if (!givenUp_.insert(cookie).second) return;
    givenUpOrder_.push_back(cookie);
    if (givenUpOrder_.size() > kGivenUpCookies) {
        givenUp_.erase(givenUpOrder_.front());
        givenUpOrder_.pop_front();
    }
}

std::optional<std::vector<ProcessTraffic>> SocketByteCounter::sample() {
    const auto open = kernel_.openSockets();
    if (!open) return std::nullopt;
    const dispatch::Seconds now = clock_.monotonicNow();
    std::set<std::uint32_t> wanted;
    if (const auto listening = kernel_.listeningSockets()) {
        addressOwners_.updateListeners(*listening, now, kCloseMessageWait);
        for (auto& [cookie, listener] : addressOwners_.listeners()) {
            if (!SocketAddressOwners::wantsOwner(listener)) continue;
            if (processes_.canSeeProcessesOf(listener.uid)) {
                wanted.insert(listener.inode);
            } else {
                listener.ownership = SocketAddressOwners::Ownership::unowned;
                listener.lookAgain = false;
            }
        }
    }

    // Open sockets: update the known ones, collect those that need an owner.
    std::vector<const TcpSocketCounters*> unplaced;
    for (const auto& counters : *open) {
        auto [it, isNew] = sockets_.try_emplace(counters.cookie);
        Socket& socket = it->second;
        if (isNew) {
            socket.uid = counters.uid;
            socket.tuple = counters.tuple;
        }
        // A socket first seen before it connected names its peer from the connect on.
        socket.remote = counters.tuple.remote.address;
        if (counters.inode) socket.inode = counters.inode;
        socket.seen = true;
        socket.orphaned = counters.inode == 0;
        socket.missingSince.reset();
        // The kernel's counters only grow; a lower reading is not taken back.
        socket.lastIn = std::max(socket.lastIn, counters.bytesIn);
        socket.lastOut = std::max(socket.lastOut, counters.bytesOut);
        if (socket.ownership == Ownership::needsOwner) {
            if (!socket.orphaned && processes_.canSeeProcessesOf(socket.uid)) {
                wanted.insert(socket.inode);
            } else {
                // No process holds it any more, or none we may look into.
                socket.ownership = Ownership::unowned;
            }
        }
        if (isNew) unplaced.push_back(&counters);
    }

    if (auto connected = kernel_.connectedDatagramSockets()) {
        trackDatagrams(*connected, wanted);
    } else {
        datagrams_.clear();  // nothing known of them this time
    }

    std::vector<std::pair<std::int32_t, Process>> departed;
    if (!wanted.empty()) {
        std::set<std::int32_t> likely;
        for (const auto& [pid, process] : live_) likely.insert(pid);
        const auto owners = processes_.socketOwners(wanted, likely);
        placeListeners(owners);
        // The process found holding the inode, now tracked; none for another user's, or one held
        // by no process we may look at: such a socket is not asked about again.
        const auto holder = [&](std::uint32_t inode) -> std::optional<Owner> {
            const auto owner = owners.find(inode);
            if (owner == owners.end() || !adopt(owner->second, departed)) return std::nullopt;
            return Owner{owner->second, live_.at(owner->second).startTime};
        };
        for (auto& [cookie, socket] : sockets_) {
            if (socket.ownership != Ownership::needsOwner || !socket.seen) continue;
            if (const auto owner = holder(socket.inode)) {
                socket.ownership = Ownership::owned;
                socket.owner = *owner;
                addressOwners_.rememberPlaced(socket.tuple, socket.owner);
            } else {
                socket.ownership = Ownership::unowned;
            }
        }
        for (auto& [cookie, datagram] : datagrams_) {
            if (datagram.ownership != Ownership::needsOwner) continue;
            const auto owner = holder(datagram.inode);
            datagram.ownership = owner ? Ownership::owned : Ownership::unowned;
            if (owner) datagram.owner = *owner;
        }
    }
    // New sockets no process was found holding: let go of already, or by a process that ended
    // since the dump.
    for (const TcpSocketCounters* counters : unplaced) {
        Socket& socket = sockets_.at(counters->cookie);
        if (socket.ownership != Ownership::unowned) continue;
        if (const auto owner = ownerByAddress(*counters)) {
            socket.ownership = Ownership::owned;
            socket.owner = *owner;
        }
    }

    checkLiveProcesses(departed);
    for (auto& [pid, process] : departed) retire(pid, std::move(process), now);
    for (auto it = ended_.begin(); it != ended_.end();) {
        const auto next = std::next(it);
        if (it->second.reported && live_.contains(it->first)) forgetEnded(it);
        it = next;
    }

    // Final counters of the sockets that closed, for whoever held them, ended or not.
    for (const auto& closed : kernel_.closedSockets()) {
        const auto found = sockets_.find(closed.cookie);
        if (found == sockets_.end()) {
            creditUnplacedClose(closed);
            continue;
        }
        Socket& socket = found->second;
        socket.lastIn = std::max(socket.lastIn, closed.bytesIn);
        socket.lastOut = std::max(socket.lastOut, closed.bytesOut);
        addClosed(socket);
        sockets_.erase(found);
    }
    // Gone from the dump: its close message comes later than that, if at all (it is lost when the
    // listener's buffer overflows, or there is no broadcast to hear). Until it comes, or the wait
    // is over, what was last seen of the socket counts.
    for (auto it = sockets_.begin(); it != sockets_.end();) {
        Socket& socket = it->second;
        if (socket.seen) {
            socket.seen = false;
        } else if (!socket.missingSince) {
            socket.missingSince = now;
        } else if (now - *socket.missingSince >= kCloseMessageWait) {
            addClosed(socket);
            giveUp(it->first);
            it = sockets_.erase(it);
            continue;
        }
        ++it;
    }

    // A socket held on after its owner ended (handed to a child) counts on for whoever holds it
    // next, from where the ended owner's count stopped. One closing in the background, or missing
    // from the dump, still counts for the ended owner.
    for (auto& [cookie, socket] : sockets_) {
        if (socket.ownership != Ownership::owned || socket.missingSince || socket.orphaned) continue;
        const auto owner = live_.find(socket.owner.pid);
        if (owner != live_.end() && owner->second.startTime == socket.owner.startTime) continue;
        addClosed(socket);
        socket.ownership = Ownership::needsOwner;
        socket.baseIn = socket.lastIn;
        socket.baseOut = socket.lastOut;
    }

    // Totals: closed plus what the open sockets counted so far.
    std::map<Owner, std::pair<std::uint64_t, std::uint64_t>> openSums;
    for (const auto& [cookie, socket] : sockets_) {
        if (socket.ownership != Ownership::owned) continue;
        auto& sum = openSums[socket.owner];
        sum.first = saturatingAdd(sum.first, socket.lastIn - socket.baseIn);
        sum.second = saturatingAdd(sum.second, socket.lastOut - socket.baseOut);
    }
    auto peers = peersOfLiveProcesses();
    auto totalOf = [&](std::int32_t pid, const Process& process, bool exited) {
        ProcessTraffic traffic;
        traffic.pid = pid;
        traffic.startTime = process.startTime;
        traffic.name = process.name;
        traffic.executablePath = process.executablePath;
        const Owner owner{pid, process.startTime};
        const auto sum = openSums.find(owner);
        traffic.bytesIn = saturatingAdd(process.closedIn, sum == openSums.end() ? 0 : sum->second.first);
        traffic.bytesOut = saturatingAdd(process.closedOut, sum == openSums.end() ? 0 : sum->second.second);
        traffic.exited = exited;
        if (!exited) {
            if (const auto found = peers.find(owner); found != peers.end()) traffic.peers = std::move(found->second);
        }
        return traffic;
    };

    std::vector<ProcessTraffic> result;
    result.reserve(ended_.size() + live_.size());
    std::set<std::int32_t> endedPids;
    for (auto it = ended_.begin(); it != ended_.end();) {
        const auto next = std::next(it);
        auto& [pid, ended] = *it;
        result.push_back(totalOf(pid, ended.process, true));
        endedPids.insert(pid);
        ended.reported = true;
        // Reported with everything that can be credited to it: nothing is left to wait for.
        if (!openSums.contains(Owner{pid, ended.process.startTime})) {
            ended_.erase(it);
        } else if (now - ended.endedAt >= kEndedProcessMemory) {
            forgetEnded(it);
        }
        it = next;
    }
    // One line per pid: a new process under the pid of an ended one waits until that is let go.
    for (const auto& [pid, process] : live_)
        if (!endedPids.contains(pid)) result.push_back(totalOf(pid, process, false));
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return result;
}

// Connected UDP sockets as the latest dump lists them; a new one waits for its holder in `wanted`.
void SocketByteCounter::trackDatagrams(const std::vector<TcpSocketCounters>& connected,
                                       std::set<std::uint32_t>& wanted) {
    std::unordered_map<std::uint64_t, Datagram> now;
    now.reserve(connected.size());
    for (const auto& socket : connected) {
        Datagram datagram;
        if (const auto known = datagrams_.find(socket.cookie); known != datagrams_.end())
            datagram = known->second;
        datagram.remote = socket.tuple.remote.address;
        if (socket.inode) datagram.inode = socket.inode;
        // Its holder ended: whoever holds it now (a child it was handed to) is looked for.
        if (datagram.ownership == Ownership::owned) {
            const auto live = live_.find(datagram.owner.pid);
            if (live == live_.end() || live->second.startTime != datagram.owner.startTime)
                datagram.ownership = Ownership::needsOwner;
        }
        if (datagram.ownership == Ownership::needsOwner) {
            if (datagram.inode != 0 && processes_.canSeeProcessesOf(socket.uid)) {
                wanted.insert(datagram.inode);
            } else {
                datagram.ownership = Ownership::unowned;
            }
        }
        now.emplace(socket.cookie, datagram);
    }
    datagrams_ = std::move(now);
}

// Processes that ended since the last sample; on a full check also reused pids, and the name and
// path of a new program a process exec'd.
void SocketByteCounter::checkLiveProcesses(std::vector<std::pair<std::int32_t, Process>>& departed) {
    const long sample = samples_++;
    const auto markHeld = [&](const Owner& owner) {
        if (const auto live = live_.find(owner.pid); live != live_.end() && live->second.startTime == owner.startTime)
            live->second.heldAt = sample;
    };
    for (const auto& [cookie, socket] : sockets_) {
        if (socket.ownership == Ownership::owned && socket.seen && !socket.orphaned) markHeld(socket.owner);
    }
    for (const auto& [cookie, datagram] : datagrams_) {
        if (datagram.ownership == Ownership::owned) markHeld(datagram.owner);
    }
    const bool full = sample % kFullCheckEvery == 0;
    for (auto it = live_.begin(); it != live_.end();) {
        if (!full && it->second.heldAt == sample) {
            ++it;
            continue;
        }
        std::optional<process::ProcessStat> stat;
        const bool gone = full ? !(stat = processes_.stat(it->first)) || stat->startTime != it->second.startTime
                               : !processes_.exists(it->first);
        if (gone) {
            departed.emplace_back(it->first, std::move(it->second));
            it = live_.erase(it);
            continue;
        }
        if (stat && stat->comm != it->second.rawComm) {
            it->second.rawComm = stat->comm;
            it->second.name = identity::processName(stat->comm);
            if (auto path = processes_.executablePath(it->first)) it->second.executablePath = std::move(*path);
        }
        ++it;
    }
}

// The peers of the sockets each running process holds as of the latest dump.
std::map<SocketByteCounter::Owner, std::vector<IpAddress>> SocketByteCounter::peersOfLiveProcesses() const {
    std::map<Owner, std::vector<IpAddress>> peers;
    const auto add = [&](const Owner& owner, const IpAddress& remote) {
        if (remote.family == 0 || remote.isUnspecified()) return;
        const auto live = live_.find(owner.pid);
        if (live == live_.end() || live->second.startTime != owner.startTime) return;
        peers[owner].push_back(remote);
    };
    for (const auto& [cookie, socket] : sockets_) {
        if (socket.ownership == Ownership::owned && !socket.missingSince && !socket.orphaned)
            add(socket.owner, socket.remote);
    }
    for (const auto& [cookie, datagram] : datagrams_) {
        if (datagram.ownership == Ownership::owned) add(datagram.owner, datagram.remote);
    }
    for (auto& [owner, list] : peers) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return peers;
}

}  // namespace quorvel::sockdiag
