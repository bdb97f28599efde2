#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/SocketDiag.h"
#include "platform/nfqueue/SocketOwnerCache.h"

namespace quorvel::nfqueue {

/// The executable behind a flow on Linux: the flow's socket (sock_diag, /proc/net when sock_diag
/// cannot answer) gives an inode, the inode a process (`SocketOwnerCache`), the process its
/// running executable (`process::runningExecutable`: the identifier both programs share, verified
/// against the file in the daemon's view). A socket without a file behind it belongs to the kernel
/// and resolves to "kernel_task". Thread-safe; one lookup at a time. Works in the network
/// namespace of the thread that made it.
class ProcessResolver final : public flowfilter::SourceResolver {
public:
    struct Options {
        std::string procRoot = "/proc";
        /// False forces the /proc/net tables (for measuring the fallback).
        bool useSockDiag = true;
    };
    static constexpr const char* kKernelPath = "kernel_task";

    ProcessResolver();
    explicit ProcessResolver(Options options);

    std::optional<flowfilter::SourceExecutable> executable(const flowfilter::FlowOrigin& origin) override;

    /// The steps on their own, for the benchmark's breakdown.
    std::optional<std::uint64_t> socketInode(const flowfilter::FlowOrigin& origin);
    std::optional<int> owningProcess(std::uint64_t inode, std::optional<std::uint32_t> uid);
    std::optional<flowfilter::SourceExecutable> processExecutable(int pid) const;

private:
    Options options_;
    std::mutex mutex_;
    std::unique_ptr<SocketDiag> diag_;
    SocketOwnerCache owners_;
};

}  // namespace quorvel::nfqueue
