#include "platform/nfqueue/ProcessResolver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/nfqueue/ProcNetSockets.h"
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

std::optional<std::string> readLink(const std::string& link) {
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    std::string path = identity::executablePath(std::string_view(target, static_cast<std::size_t>(n)));
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace

ProcessResolver::ProcessResolver() : ProcessResolver(Options{}) {}

ProcessResolver::ProcessResolver(Options options)
    : options_(std::move(options)),
      diag_(options_.useSockDiag ? std::make_unique<SocketDiag>() : nullptr),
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

std::optional<std::string> ProcessResolver::processExecutable(int pid) const {
    return readLink(options_.procRoot + "/" + std::to_string(pid) + "/exe");
}

std::optional<std::string> ProcessResolver::attributedPath(const AttributedProcess& process) const {
    if (process.exeInode == 0) return std::nullopt;
    // Read before checking: an exec between the two shows as another file.
    const std::string link = options_.procRoot + "/" + std::to_string(process.tgid) + "/exe";
    if (auto path = readLink(link); path && sameFile(link, process)) return path;
    const auto recorded = options_.attribution ? options_.attribution->recordedPath(process) : std::nullopt;
    if (recorded && sameFile(*recorded, process)) {
        std::string path = identity::executablePath(*recorded);
        if (!path.empty()) return path;
    }
    return std::nullopt;
}

std::vector<std::string> ProcessResolver::scan(std::uint64_t inode) {
    std::vector<std::string> paths;
    for (const int pid : owners_.holders(inode)) {
        auto path = processExecutable(pid);
        // A holder that cannot be named could be anyone: the flow cannot be judged by the others.
        if (!path) return {};
        if (std::find(paths.begin(), paths.end(), *path) == paths.end()) paths.push_back(std::move(*path));
    }
    return paths;
}

std::vector<std::string> ProcessResolver::resolve(const flowfilter::FlowOrigin& origin, Route& route) {
    route = Route::none;
    const auto tuple = tupleOf(origin);
    if (!tuple) return {};
    const auto named = [&](Route how, const AttributedProcess& process) -> std::vector<std::string> {
        route = how;
        if (auto path = attributedPath(process)) return {std::move(*path)};
        return {};
    };
    std::optional<std::uint64_t> inode;
    if (options_.attribution && diag_ && diag_->available()) {
        bool answered = false;
        const auto found = diag_->find(*tuple, &answered);
        if (found && found->cookie != 0) {
            if (const auto sender = options_.attribution->sender(found->cookie)) return named(Route::sender, *sender);
            if (const auto creator = options_.attribution->creator(found->cookie)) return named(Route::creator, *creator);
            // An accepted connection's socket is made by the kernel, for whoever made the listener.
            if (tuple->protocol == IPPROTO_TCP && found->state != TCP_LISTEN) {
                IpAddress any;
                any.family = tuple->local.address.family;
                const auto listener = diag_->find({IPPROTO_TCP, tuple->local, {any, 0}});
                if (listener && listener->state == TCP_LISTEN && listener->cookie != 0) {
                    if (const auto creator = options_.attribution->creator(listener->cookie)) {
                        return named(Route::creator, *creator);
                    }
                }
            }
        }
        if (found) {
            inode = found->inode;
        } else if (answered) {
            if (tuple->protocol == IPPROTO_UDP) {
                if (const auto sender = options_.attribution->datagramSender(*tuple)) {
                    return named(Route::closedSocket, *sender);
                }
            }
            return {};
        }
    }
    if (!inode) inode = socketInode(origin);
    if (!inode) return {};
    route = Route::procScan;
    return scan(*inode);
}

std::vector<std::string> ProcessResolver::executablePaths(const flowfilter::FlowOrigin& origin) {
    if (origin.kernelOriginated) {
        std::lock_guard lock(mutex_);
        ++routes_[static_cast<std::size_t>(Route::kernel)];
        return {std::string(kKernelPath)};
    }
    std::lock_guard lock(mutex_);
    Route route = Route::none;
    auto paths = resolve(origin, route);
    ++routes_[static_cast<std::size_t>(route)];
    if (paths.empty() && options_.logger) {
        static constexpr const char* kWhy[] = {"", "its sender's executable is gone", "its creator's executable is gone",
                                               "the closed socket's sender is gone", "no process holds its socket",
                                               "its socket is gone"};
        options_.logger->info("no process found for " + std::string(origin.ipProtocol == IPPROTO_TCP ? "TCP" : "UDP") +
                              " flow " + origin.localAddress + ":" + std::to_string(origin.localPort) + " -> " +
                              origin.remoteAddress + ":" + std::to_string(origin.remotePort) + " of uid " +
                              (origin.uid ? std::to_string(*origin.uid) : std::string("unknown")) + ": " +
                              kWhy[static_cast<std::size_t>(route)]);
    }
    return paths;
}

std::optional<std::string> ProcessResolver::executablePath(const flowfilter::FlowOrigin& origin) {
    auto paths = executablePaths(origin);
    if (paths.size() != 1) return std::nullopt;
    return std::move(paths.front());
}

ProcessResolver::RouteCounts ProcessResolver::routeCounts() const {
    std::lock_guard lock(mutex_);
    return routes_;
}

}  // namespace quorvel::nfqueue
