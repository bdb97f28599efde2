#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sockdiag/SocketTuple.h"

namespace quorvel::sockdiag {

/// The byte counters of one TCP socket as the kernel reports them (a UDP socket's only its identity).
struct TcpSocketCounters {
    /// The kernel's identifier of the socket, the same in a dump and in its close message.
    std::uint64_t cookie = 0;
    /// The socket's inode, by which /proc/PID/fd names it; 0 once no process holds it.
    std::uint32_t inode = 0;
    std::uint32_t uid = 0;
    /// Payload bytes received (the peer's close is not payload).
    std::uint64_t bytesIn = 0;
    /// Payload bytes sent, each counted once however often it was sent, and only once the peer
    /// acknowledged it.
    std::uint64_t bytesOut = 0;
    /// Its local end and peer; a close message names the socket by these, not by its holder.
    SocketTuple tuple;
};

/// Appends the sockets described by the sock_diag messages in `data` (one receive's worth) to
/// `into`: those carrying counters, or every one when `withCounters` is false (their counters
/// left 0). Returns false when the buffer holds an error message; stops at a message that does
/// not fit. Sets `done` when the dump's end marker is among them.
bool parseSockDiagMessages(const std::uint8_t* data, std::size_t size, std::vector<TcpSocketCounters>& into,
                           bool& done, bool withCounters = true);

/// Dumps the kernel's TCP sockets of both address families with their counters.
class SockDiagDumper {
public:
    SockDiagDumper();
    ~SockDiagDumper();
    SockDiagDumper(const SockDiagDumper&) = delete;
    SockDiagDumper& operator=(const SockDiagDumper&) = delete;

    /// Every TCP socket that carries counters (not listening, not in the handshake's or the close's
    /// waiting states). None when the kernel could not be asked.
    std::optional<std::vector<TcpSocketCounters>> dumpTcp();
    /// Every listening TCP socket, without counters. None when the kernel could not be asked.
    std::optional<std::vector<TcpSocketCounters>> dumpTcpListeners();
    /// Every UDP socket connected to a peer, without counters (the kernel keeps none). None when
    /// the kernel could not be asked.
    std::optional<std::vector<TcpSocketCounters>> dumpConnectedUdp();
    /// Every TCP and UDP socket a program can send through (not in TIME_WAIT, not a half-open
    /// connection), connected or not, without counters. None when the kernel could not be asked.
    std::optional<std::vector<TcpSocketCounters>> dumpSendingSockets();

private:
    std::optional<std::vector<TcpSocketCounters>> dump(std::uint32_t states, bool withCounters);
    bool dumpBothFamilies(std::uint32_t states, bool withCounters, std::vector<TcpSocketCounters>& into);
    bool dumpFamily(std::uint8_t family, std::uint32_t states, bool withCounters,
                    std::vector<TcpSocketCounters>& into, std::uint8_t protocol);
    bool receiveDump(bool withCounters, std::vector<TcpSocketCounters>& into);
    int fd_ = -1;
    bool compatFailed_ = false;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint8_t> buffer_;
};

/// The kernel's broadcast of the final counters of each TCP socket as it is destroyed. Needs no
/// privilege. Messages wait in the socket's receive buffer until drained; when it overflows, the
/// closes in between are lost.
class SockDiagCloseListener {
public:
    SockDiagCloseListener();
    ~SockDiagCloseListener();
    SockDiagCloseListener(const SockDiagCloseListener&) = delete;
    SockDiagCloseListener& operator=(const SockDiagCloseListener&) = delete;

    /// Whether the broadcast could be joined (for both address families).
    bool isListening() const { return fd_ >= 0; }
    /// The sockets destroyed since the last call, without blocking.
    std::vector<TcpSocketCounters> drain();
    /// Times the receive buffer overflowed since the listener was made.
    std::uint64_t overflowCount() const { return overflows_; }

private:
    int fd_ = -1;
    std::uint64_t overflows_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quorvel::sockdiag
