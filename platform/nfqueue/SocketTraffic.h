#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sockdiag/SocketTuple.h"

namespace quorvel::nfqueue {

/// One socket's counters as the kernel programs kept them, and the process that owns it.
struct SocketTrafficRecord {
    std::uint64_t cookie = 0;
    std::uint32_t tgid = 0;
    std::uint32_t uid = 0;
    /// The owner's start in clock ticks after boot, as /proc/PID/stat gives it.
    std::uint64_t startTime = 0;
    std::uint64_t exeDevice = 0;
    std::uint64_t exeInode = 0;
    /// The owner's command name when it made the socket.
    std::string comm;
    /// Payload bytes: above the TCP, UDP or ICMP header.
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    /// The socket's file is gone; its last packets may still be counted.
    bool closed = false;
    /// The address it connected to (a TCP connection's peer, a UDP socket's default peer); family
    /// 0 for none.
    sockdiag::IpAddress peer;
};

/// Reads the per-socket counters and deletes those no longer needed.
class SocketTrafficReader {
public:
    virtual ~SocketTrafficReader() = default;
    virtual std::vector<SocketTrafficRecord> read() = 0;
    /// Drops the counters of these sockets; their figures are no longer wanted.
    virtual void forget(const std::vector<std::uint64_t>& cookies) = 0;
};

/// The bytes in and out of every TCP, UDP and ICMP socket (IPv4 and IPv6, loopback included) made
/// by a process in the given cgroup v2 folder or below, and the address each connected to,
/// counted by BPF programs on the cgroup's socket and packet hooks. A socket's counters stay after it closed until `forget`. Detached
/// when the object goes. Thread-safe.
class SocketTraffic final : public SocketTrafficReader {
public:
    /// None when the build or the kernel cannot, with the reason in `error`.
    static std::unique_ptr<SocketTraffic> attach(const std::string& cgroup, std::string* error);
    ~SocketTraffic() override;
    SocketTraffic(const SocketTraffic&) = delete;
    SocketTraffic& operator=(const SocketTraffic&) = delete;

    std::vector<SocketTrafficRecord> read() override;
    void forget(const std::vector<std::uint64_t>& cookies) override;

private:
    struct Programs;
    explicit SocketTraffic(std::unique_ptr<Programs> programs);
    std::unique_ptr<Programs> programs_;
};

}  // namespace quorvel::nfqueue
