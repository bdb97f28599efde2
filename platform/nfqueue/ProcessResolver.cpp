#include "platform/nfqueue/ProcessResolver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/nfqueue/ProcNetSockets.h"

#include <algorithm>
#include <map>
#include "platform/process/RunningExecutable.h"
#include "shared/ExecutableIdentity.h"

namespace quorvel::nfqueue {

namespace {

std::optional<SocketTuple> tupleOf(const flowfilter::FlowOrigin& origin) {
    const auto local = IpAddress::fromText(origin.localAddress);
    const auto remote = IpAddress::fromText(origin.remoteAddress);
    if (!local || !remote) return std::nullopt;
    return SocketTuple{origin.ipProtocol, {*local, origin.localPort}, {*remote, origin.remotePort}};
}

// Whether `path` (followed) is the file the process ran. The kernel's device number is compared
// where the file system reports it in stat; the mount covers those that report another one
// (btrfs subvolumes), and also tells files on look-alike mounts of other namespaces apart.
bool sameFile(const std::string& path, const AttributedProcess& process) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID, &st) != 0) return false;
    if (st.stx_ino != process.exeInode) return false;
    const bool sameDevice = st.stx_dev_major == (process.exeDevice >> 20) &&
                            st.stx_dev_minor == (process.exeDevice & ((1u << 20) - 1));
    const bool sameMount = (st.stx_mask & STATX_MNT_ID) && st.stx_mnt_id == static_cast<std::uint64_t>(process.exeMountId);
    return sameDevice || sameMount;
}

void addOnce(std::vector<flowfilter::SourceExecutable>& to, flowfilter::SourceExecutable executable) {
    if (std::find(to.begin(), to.end(), executable) == to.end()) to.push_back(std::move(executable));
}

}  // namespace

ProcessResolver::ProcessResolver() : ProcessResolver(Options{}) {}

ProcessResolver::ProcessResolver(Options options)
    : options_(std::move(options)),
      diag_(options_.useSockDiag ? std::make_unique<sockdiag::SocketDiag>() : nullptr),
      owners_(options_.procRoot) {}

std::optional<std::uint64_t> ProcessResolver::socketInode(const flowfilter::FlowOrigin& origin) {
    const auto tuple = tupleOf(origin);
    if (!tuple) return std::nullopt;
    if (diag_ && diag_->available()) {
        bool answered = false;
        const auto found = diag_->find(*tuple, &answered);
        if (found) return found->inode;
        if (answered) return std::nullopt;
    }
    const bool inbound = origin.initiator == flowfilter::TrafficDirection::inbound;
    if (const auto entry = findInProcNet(*tuple, inbound, options_.procRoot)) return entry->inode;
    return std::nullopt;
}

std::optional<int> ProcessResolver::owningProcess(std::uint64_t inode, std::optional<std::uint32_t> uid) {
    return owners_.owner(inode, uid);
}

std::optional<flowfilter::SourceExecutable> ProcessResolver::processExecutable(int pid) const {
    auto running = process::runningExecutable(options_.procRoot, pid);
    if (!running) return std::nullopt;
    return flowfilter::SourceExecutable{std::move(running->path), running->verified};
}

std::size_t ProcessResolver::RunningFileHash::operator()(const RunningFile& f) const noexcept {
    std::uint64_t h = f.inode * 0x9e3779b97f4a7c15ULL;
    h ^= (f.device + (static_cast<std::uint64_t>(f.tgid) << 32) + static_cast<std::uint32_t>(f.mountId)) +
         0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

std::optional<flowfilter::SourceExecutable> ProcessResolver::attributedExecutable(const AttributedProcess& process) const {
    if (process.exeInode == 0) return std::nullopt;
    // A process that sends again soon runs the file it was just verified to run: its name and the
    // check need not be read from /proc again. The key is the very file the kernel saw it run, so
    // another file at that path (a bind mount, a replacement) never matches.
    const RunningFile key{process.tgid, process.exeDevice, process.exeInode, process.exeMountId};
    const dispatch::Seconds now = options_.clock->monotonicNow();
    {
        std::lock_guard lock(verifiedLock_);
        if (const auto found = verified_.find(key);
            found != verified_.end() && now - found->second.at < kVerifiedExecutableReuse) {
            return found->second.executable;
        }
    }
    // Named first, checked after: an exec in between shows as another file.
    if (auto running = processExecutable(static_cast<int>(process.tgid));
        running && sameFile(options_.procRoot + "/" + std::to_string(process.tgid) + "/exe", process)) {
        if (running->verified) {
            std::lock_guard lock(verifiedLock_);
            if (verified_.size() >= 4096) verified_.clear();
            verified_[key] = {*running, now};
        }
        return running;
    }
    if (const auto recorded = options_.attribution ? options_.attribution->recordedPath(process) : std::nullopt) {
        std::string path = identity::executablePath(*recorded);
        if (!path.empty()) return flowfilter::SourceExecutable{std::move(path), sameFile(*recorded, process)};
    }
    return std::nullopt;
}

std::vector<flowfilter::SourceExecutable> ProcessResolver::scan(std::uint64_t inode) {
    std::vector<flowfilter::SourceExecutable> found;
    for (const int pid : owners_.holders(inode)) {
        auto executable = processExecutable(pid);
        // A holder that cannot be named could be anyone: the flow cannot be judged by the others.
        if (!executable) return {};
        addOnce(found, std::move(*executable));
    }
    return found;
}

void ProcessResolver::noteEarlierSockets(EarlierSockets::Iterator* loaded) {
    const dispatch::Seconds start = options_.clock->monotonicNow();
    std::string why;
    EarlierSockets earlier = EarlierSockets::take(
        {.procRoot = options_.procRoot, .useIterator = options_.earlierByIterator}, &why, loaded);
    // Each process is named once, however many sockets it held; the names are shared.
    std::vector<std::uint32_t> names;
    std::vector<flowfilter::SourceExecutable> executables;
    std::map<std::pair<std::string, bool>, std::uint32_t> interned;
    names.reserve(earlier.processes().size());
    for (const std::uint32_t pid : earlier.processes()) {
        auto executable = processExecutable(static_cast<int>(pid));
        if (!executable) {
            names.push_back(kUnnamed);
            continue;
        }
        const auto [it, fresh] = interned.try_emplace({executable->path, executable->verified},
                                                      static_cast<std::uint32_t>(executables.size()));
        if (fresh) executables.push_back(std::move(*executable));
        names.push_back(it->second);
    }
    if (options_.logger) {
        const auto milliseconds = static_cast<long>((options_.clock->monotonicNow() - start) * 1000);
        options_.logger->info(
            std::to_string(earlier.socketCount() + earlier.unnamedCount()) + " sockets older than the filter, held by " +
            std::to_string(earlier.processes().size()) + " processes, read " +
            (earlier.source() == EarlierSockets::Source::kernel ? std::string("by the kernel's iterator")
                                                                : "from /proc and sock_diag (" + why + ")") +
            " in " + std::to_string(milliseconds) + " ms");
    }
    {
        std::lock_guard lock(mutex_);
        earlier_ = std::move(earlier);
        earlierNames_ = std::move(names);
        earlierExecutables_ = std::move(executables);
        earlierPending_ = false;
    }
    earlierKnown_.notify_all();
}

void ProcessResolver::awaitEarlierSockets() {
    std::lock_guard lock(mutex_);
    earlierPending_ = true;
}

std::optional<std::vector<flowfilter::SourceExecutable>> ProcessResolver::earlierHolders(std::uint64_t inode) const {
    if (inode > UINT32_MAX) return std::nullopt;
    const std::vector<std::uint32_t> pids = earlier_.holdersOf(static_cast<std::uint32_t>(inode));
    if (pids.empty()) return std::nullopt;
    std::vector<flowfilter::SourceExecutable> executables;
    const auto& processes = earlier_.processes();
    for (const std::uint32_t pid : pids) {
        const auto at = std::lower_bound(processes.begin(), processes.end(), pid);
        const std::uint32_t name = earlierNames_[static_cast<std::size_t>(at - processes.begin())];
        // A holder that could not be named leaves the socket to those that hold it later.
        if (name == kUnnamed) return std::nullopt;
        addOnce(executables, earlierExecutables_[name]);
    }
    return executables;
}

std::optional<sockdiag::SocketInfo> ProcessResolver::listenerOn(const SocketTuple& tuple) {
    IpAddress any;
    any.family = tuple.local.address.family;
    auto found = diag_->find({IPPROTO_TCP, tuple.local, {any, 0}});
    if (!found || found->state != TCP_LISTEN) return std::nullopt;
    return found;
}

bool ProcessResolver::judgedByHolders(std::uint64_t cookie, std::optional<std::uint32_t> uid, const SocketTuple& tuple,
                                      const std::vector<std::uint64_t>& inodes, std::uint64_t& listener) {
    listener = 0;
    if (!earlier_.taken() || uid == 0u || earlier_.contains(cookie)) return true;
    // Known by its inode alone: any of the sockets it may be.
    for (const std::uint64_t inode : inodes) {
        if (inode <= UINT32_MAX && earlier_.containsUnnamed(static_cast<std::uint32_t>(inode))) return true;
    }
    // The kernel makes an accepted connection's socket; for a listener nothing is recorded of, it
    // records nothing either.
    if (tuple.protocol == IPPROTO_TCP && diag_ && diag_->available()) {
        const auto found = listenerOn(tuple);
        if (found && found->cookie != cookie &&
            (earlier_.contains(found->cookie) ||
             (found->inode <= UINT32_MAX && earlier_.containsUnnamed(static_cast<std::uint32_t>(found->inode))))) {
            listener = found->inode;
            return true;
        }
    }
    return false;
}

std::optional<std::vector<flowfilter::SourceExecutable>> ProcessResolver::heldAtStart(const flowfilter::FlowOrigin& origin,
                                                                                       Lock& lock) {
    if (!origin.socketCookie || *origin.socketCookie == 0) return std::nullopt;
    earlierKnown_.wait(lock, [this] { return !earlierPending_; });
    if (!earlier_.taken()) return std::nullopt;
    const std::uint64_t cookie = *origin.socketCookie;
    // One no program held (read from the kernel's tables) may well be the kernel's.
    if (const auto inode = earlier_.inodeOf(cookie); inode && !earlier_.holdersOf(*inode).empty()) {
        return earlierHolders(*inode).value_or(std::vector<flowfilter::SourceExecutable>{});
    }
    // A connection accepted on a listener older than the filter, before the program took it.
    const auto tuple = tupleOf(origin);
    std::uint64_t listener = 0;
    if (tuple && judgedByHolders(cookie, std::nullopt, *tuple, {}, listener) && listener != 0) {
        return earlierHolders(listener).value_or(std::vector<flowfilter::SourceExecutable>{});
    }
    return std::nullopt;
}

std::optional<std::vector<flowfilter::SourceExecutable>> ProcessResolver::recordOf(std::uint64_t cookie, Route& route) {
    if (!options_.attribution) return std::nullopt;
    std::optional<AttributedProcess> process = options_.attribution->sender(cookie);
    route = Route::sender;
    if (!process) {
        process = options_.attribution->creator(cookie);
        route = Route::creator;
    }
    if (!process) return std::nullopt;
    if (auto executable = attributedExecutable(*process)) return std::vector{std::move(*executable)};
    return std::vector<flowfilter::SourceExecutable>{};
}

std::vector<std::uint64_t> ProcessResolver::inodesOf(std::uint64_t cookie, const SocketTuple& tuple) {
    if (diag_ && diag_->available() && (tuple.protocol == IPPROTO_TCP || tuple.protocol == IPPROTO_UDP)) {
        if (const auto found = diag_->find(tuple); found && found->cookie == cookie && found->inode != 0) {
            return {found->inode};
        }
    }
    std::vector<std::uint64_t> inodes;
    for (const ProcNetEntry& entry : socketsOnPort(tuple, options_.procRoot)) inodes.push_back(entry.inode);
    return inodes;
}

std::vector<flowfilter::SourceExecutable> ProcessResolver::resolveNamed(const flowfilter::FlowOrigin& origin,
                                                                         Route& route, Lock& lock) {
    const std::uint64_t cookie = *origin.socketCookie;
    if (cookie == 0) {
        route = Route::unnamed;
        return {};
    }
    if (origin.recorded) {
        using How = flowfilter::RecordedSender::How;
        const How how = origin.recorded->how;
        route = how == How::sender ? Route::sender : how == How::accepted ? Route::accepted : Route::creator;
        if (auto executable = attributedExecutable(origin.recorded->process)) return {std::move(*executable)};
        return {};
    }
    // Nothing came with the packet (the record was still being written when it was filed): the
    // socket is judged by its record all the same.
    if (auto recorded = recordOf(cookie, route)) return std::move(*recorded);
    earlierKnown_.wait(lock, [this] { return !earlierPending_; });
    route = Route::procScan;
    const auto tuple = tupleOf(origin);
    if (!tuple) return {};
    const auto known = scanned_.find(cookie);
    const std::vector<std::uint64_t> inodes =
        known == scanned_.end() ? inodesOf(cookie, *tuple) : std::vector<std::uint64_t>{};
    std::uint64_t listener = 0;
    if (known == scanned_.end() && !judgedByHolders(cookie, origin.uid, *tuple, inodes, listener)) {
        route = Route::unrecorded;
        return {};
    }
    // A user past their share of records cannot make the daemon scan /proc for each new socket.
    if (origin.uid && options_.attribution && options_.attribution->shareExhausted(*origin.uid)) {
        route = Route::overShare;
        return {};
    }
    route = Route::procScan;
    if (known != scanned_.end()) return known->second;
    std::vector<flowfilter::SourceExecutable> found;
    const auto add = [&](std::vector<flowfilter::SourceExecutable> holders) {
        for (auto& holder : holders) addOnce(found, std::move(holder));
    };
    // An accepted connection answers for its listener: whoever held that at the start judges it too.
    if (listener != 0) add(earlierHolders(listener).value_or(std::vector<flowfilter::SourceExecutable>{}));
    for (const std::uint64_t inode : inodes) {
        // Whoever held it when the filter started may have sent this, as may whoever holds it now.
        const auto earlier = earlierHolders(inode);
        if (earlier) add(*earlier);
        auto holders = scan(inode);
        // Any socket on the port could be the one: none of their holders may be left unknown.
        if (holders.empty() && !earlier) return {};
        add(std::move(holders));
    }
    if (found.empty()) return {};
    if (scanned_.size() >= 4096) scanned_.clear();
    scanned_[cookie] = found;
    return found;
}

std::vector<flowfilter::SourceExecutable> ProcessResolver::resolve(const flowfilter::FlowOrigin& origin, Route& route,
                                                                    Lock& lock) {
    route = Route::none;
    if (origin.socketCookie) return resolveNamed(origin, route, lock);
    const auto tuple = tupleOf(origin);
    if (!tuple) return {};
    const auto named = [&](Route how, const AttributedProcess& process) -> std::vector<flowfilter::SourceExecutable> {
        route = how;
        if (auto executable = attributedExecutable(process)) return {std::move(*executable)};
        return {};
    };
    std::optional<std::uint64_t> inode;
    std::uint64_t listener = 0;
    if (options_.attribution && diag_ && diag_->available()) {
        bool answered = false;
        const auto found = diag_->find(*tuple, &answered);
        if (found && found->cookie != 0) {
            if (const auto sender = options_.attribution->sender(found->cookie)) return named(Route::sender, *sender);
            if (const auto creator = options_.attribution->creator(found->cookie)) return named(Route::creator, *creator);
            // An accepted connection's socket is made by the kernel, for whoever made the listener.
            if (tuple->protocol == IPPROTO_TCP && found->state != TCP_LISTEN) {
                const auto listening = listenerOn(*tuple);
                if (listening && listening->cookie != 0) {
                    if (const auto creator = options_.attribution->creator(listening->cookie)) {
                        return named(Route::accepted, *creator);
                    }
                }
            }
            earlierKnown_.wait(lock, [this] { return !earlierPending_; });
            if (!judgedByHolders(found->cookie, found->uid, *tuple, {found->inode}, listener)) {
                route = Route::unrecorded;
                return {};
            }
        }
        if (found) {
            inode = found->inode;
        } else if (answered) {
            return {};
        }
    }
    if (!inode) inode = socketInode(origin);
    if (!inode) return {};
    earlierKnown_.wait(lock, [this] { return !earlierPending_; });
    route = Route::procScan;
    // Whoever held it, or the listener it was accepted for, when the filter started judges it too.
    std::vector<flowfilter::SourceExecutable> found = scan(*inode);
    const auto earlier = earlierHolders(listener != 0 ? listener : *inode);
    if (found.empty() && (listener != 0 || !earlier)) return {};
    for (const auto& holder : earlier.value_or(std::vector<flowfilter::SourceExecutable>{})) addOnce(found, holder);
    return found;
}

std::vector<flowfilter::SourceExecutable> ProcessResolver::executables(const flowfilter::FlowOrigin& origin) {
    Lock lock(mutex_);
    Route route = Route::none;
    std::vector<flowfilter::SourceExecutable> paths;
    if (origin.kernelOriginated) {
        if (auto held = heldAtStart(origin, lock)) {
            route = Route::procScan;
            paths = std::move(*held);
        } else {
            ++routes_[static_cast<std::size_t>(Route::kernel)];
            // Only the kernel's own sockets come here without a process: nothing can claim this name.
            return {flowfilter::SourceExecutable{kKernelPath, true}};
        }
    } else {
        paths = resolve(origin, route, lock);
    }
    ++routes_[static_cast<std::size_t>(route)];
    if (paths.empty() && options_.logger) {
        // One line now and then, with how many went unsaid: a flood must not flood the journal.
        const dispatch::Seconds now = options_.clock->monotonicNow();
        if (now - lastNobodyLog_ < 10.0) {
            ++unloggedNobody_;
        } else {
            static constexpr const char* kWhy[] = {"",
                                                   "its sender's executable is gone",
                                                   "its creator's executable is gone",
                                                   "its listener's creator's executable is gone",
                                                   "no process holds its socket",
                                                   "the kernel named no socket for it",
                                                   "its user has more sockets than are recorded",
                                                   "nothing is recorded of its socket, which is newer than the filter",
                                                   "its socket is gone"};
            std::string line = "no process found for protocol " + std::to_string(origin.ipProtocol) + " flow " +
                               origin.localAddress + ":" + std::to_string(origin.localPort) + " -> " +
                               origin.remoteAddress + ":" + std::to_string(origin.remotePort) + " of uid " +
                               (origin.uid ? std::to_string(*origin.uid) : std::string("unknown")) + ": " +
                               kWhy[static_cast<std::size_t>(route)];
            if (unloggedNobody_ > 0) line += " (" + std::to_string(unloggedNobody_) + " more since the last)";
            options_.logger->info(line);
            lastNobodyLog_ = now;
            unloggedNobody_ = 0;
        }
    }
    return paths;
}

std::optional<flowfilter::SourceExecutable> ProcessResolver::executable(const flowfilter::FlowOrigin& origin) {
    auto found = executables(origin);
    if (found.size() != 1) return std::nullopt;
    return std::move(found.front());
}

ProcessResolver::RouteCounts ProcessResolver::routeCounts() const {
    std::lock_guard lock(mutex_);
    return routes_;
}

}  // namespace quorvel::nfqueue
