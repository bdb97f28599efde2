#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sockdiag/SocketTuple.h"
#include "platform/users/UidOwners.h"

namespace quorvel::nfqueue {

/// One socket's counters as the kernel programs kept them, and the process that owns it.
struct SocketTrafficRecord {
    std::uint64_t cookie = 0;
    std::uint32_t tgid = 0;
    /// The owner's uid.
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
    std::uint8_t protocol = 0;
    /// The socket's file is gone; its last packets may still be counted.
    bool closed = false;
    /// Nothing more is counted: a TCP connection whose file is gone has reached its close. A
    /// datagram socket is final once its file is gone, though a datagram it sent just before may
    /// still be waiting for its verdict.
    bool final = false;
    /// The address it connected to (a TCP connection's peer, a UDP socket's default peer); family
    /// 0 for none.
    sockdiag::IpAddress peer;
    /// The user whose share of counters the socket's take: the uid, or its range's owner where it
    /// is a subordinate uid.
    std::uint32_t shareUid = 0;
};

/// A socket whose counters are to go, and the user whose share they held.
struct CountedSocket {
    std::uint64_t cookie = 0;
    std::uint32_t uid = 0;
};

/// Reads the per-socket counters and deletes those no longer needed.
class SocketTrafficReader {
public:
    virtual ~SocketTrafficReader() = default;
    /// Hands every socket's counters to `each`, a batch at a time, so a reading of many sockets
    /// needs no memory for all of them at once.
    virtual void readEach(const std::function<void(const SocketTrafficRecord&)>& each) = 0;
    /// Drops the counters of these sockets; their figures are no longer wanted. Their users' shares
    /// are free for new sockets again.
    virtual void forget(const std::vector<CountedSocket>& sockets) = 0;

    /// How many counted sockets were closed so far; it grows with each close.
    virtual std::uint64_t closedSoFar() = 0;

    std::vector<SocketTrafficRecord> read() {
        std::vector<SocketTrafficRecord> records;
        readEach([&](const SocketTrafficRecord& record) { records.push_back(record); });
        return records;
    }
};

/// The bytes in and out of every TCP, UDP and ICMP socket (IPv4 and IPv6, loopback included) made
/// by a process in the given cgroup v2 folder or below, and the address each connected to,
/// counted by BPF programs on the cgroup's socket and packet hooks. A socket's counters stay after
/// it closed until `forget`. Each user but root holds at most `kUserShare` counters; sockets made
/// past it are not counted. Detached when the object goes. Thread-safe.
class SocketTraffic final : public SocketTrafficReader {
public:
    static constexpr std::size_t kUserShare = 1 << 16;

    /// None when the build or the kernel cannot, with the reason in `error`.
    static std::unique_ptr<SocketTraffic> attach(const std::string& cgroup, std::string* error);
    ~SocketTraffic() override;
    SocketTraffic(const SocketTraffic&) = delete;
    SocketTraffic& operator=(const SocketTraffic&) = delete;

    void readEach(const std::function<void(const SocketTrafficRecord&)>& each) override;
    void forget(const std::vector<CountedSocket>& sockets) override;
    std::uint64_t closedSoFar() override;
    /// Who each uid is: a subordinate uid's sockets take their range's owner's share.
    void setUidOwners(const users::UidOwners& owners);

private:
    struct Programs;
    explicit SocketTraffic(std::unique_ptr<Programs> programs);
    std::unique_ptr<Programs> programs_;
};

}  // namespace quorvel::nfqueue
