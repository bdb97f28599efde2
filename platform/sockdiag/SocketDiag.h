#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/sockdiag/SocketTuple.h"

namespace quorvel::sockdiag {

/// A socket as the kernel describes it.
struct SocketInfo {
    std::uint64_t inode = 0;
    std::uint32_t uid = 0;
    std::uint8_t state = 0;
    /// The kernel's identifier of the socket, unique while the system runs.
    std::uint64_t cookie = 0;
};

/// Exact socket lookups and socket destruction through NETLINK_SOCK_DIAG. One netlink socket,
/// used under a lock, in the network namespace of the thread that made the object.
class SocketDiag {
public:
    SocketDiag();
    ~SocketDiag();
    SocketDiag(const SocketDiag&) = delete;
    SocketDiag& operator=(const SocketDiag&) = delete;

    bool available() const { return fd_ >= 0; }
    /// The socket with this local end and peer: a connected socket, else the one the kernel would
    /// deliver the peer's packets to (a listener, an unconnected UDP socket, a dual-stack IPv6
    /// socket for IPv4). Inode 0 (time-wait, orphaned) counts as not found. `answered` tells
    /// whether the kernel gave an answer at all (found or "no such socket").
    std::optional<SocketInfo> find(const SocketTuple& tuple, bool* answered = nullptr);
    /// Whether any socket (also one without an inode) still has this tuple.
    bool exists(const SocketTuple& tuple);
    /// Destroys the socket; its application sees the connection aborted. True when one went. A
    /// TCP listener is never taken for a connection's socket that is already gone.
    bool destroy(const SocketTuple& tuple);
    /// Destroys the socket of `tuple` only when it is the one with `cookie`.
    bool destroy(const SocketTuple& tuple, std::uint64_t cookie);

private:
    /// Asks about, or destroys, the socket of `tuple`; only the one with `cookie` when given.
    std::optional<SocketInfo> query(const SocketTuple& tuple, int family, bool destroy, int* error,
                                    std::uint64_t cookie = 0);
    bool destroyIn(const SocketTuple& tuple, int family);

    std::mutex mutex_;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

}  // namespace quorvel::sockdiag
