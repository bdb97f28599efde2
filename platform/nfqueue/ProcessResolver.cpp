#include "platform/nfqueue/ProcessResolver.h"

#include "platform/nfqueue/ProcNetSockets.h"
#include "platform/process/RunningExecutable.h"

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

std::optional<flowfilter::SourceExecutable> ProcessResolver::processExecutable(int pid) const {
    auto running = process::runningExecutable(options_.procRoot, pid);
    if (!running) return std::nullopt;
    return flowfilter::SourceExecutable{std::move(running->path), running->verified};
}

std::optional<flowfilter::SourceExecutable> ProcessResolver::executable(const flowfilter::FlowOrigin& origin) {
    // Only the kernel's own sockets come here without a process: nothing can claim this name.
    if (origin.kernelOriginated) return flowfilter::SourceExecutable{kKernelPath, true};
    std::lock_guard lock(mutex_);
    const auto inode = socketInode(origin);
    if (!inode) return std::nullopt;
    const auto pid = owners_.owner(*inode, origin.uid);
    if (!pid) return std::nullopt;
    return processExecutable(*pid);
}

}  // namespace quorvel::nfqueue
