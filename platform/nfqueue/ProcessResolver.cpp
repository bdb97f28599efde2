#include "platform/nfqueue/ProcessResolver.h"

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
    const std::string link = options_.procRoot + "/" + std::to_string(pid) + "/exe";
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    std::string path = identity::executablePath(std::string_view(target, static_cast<std::size_t>(n)));
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::string> ProcessResolver::executablePath(const flowfilter::FlowOrigin& origin) {
    if (origin.kernelOriginated) return std::string(kKernelPath);
    std::lock_guard lock(mutex_);
    const auto inode = socketInode(origin);
    if (!inode) return std::nullopt;
    const auto pid = owners_.owner(*inode, origin.uid);
    if (!pid) return std::nullopt;
    return processExecutable(*pid);
}

}  // namespace quorvel::nfqueue
