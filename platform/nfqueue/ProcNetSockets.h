#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nfqueue/PacketHeaders.h"

namespace quorvel::nfqueue {

/// One line of /proc/net/{tcp,udp,udplite,icmp,raw}{,6}.
struct ProcNetEntry {
    Endpoint local;
    Endpoint remote;
    int state = 0;
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
};

/// TCP state numbers as the kernel prints them.
inline constexpr int kTcpListen = 0x0A;

/// Parses one socket line (the heading and malformed lines give none). Addresses are 32-bit
/// words printed in host byte order, so 127.0.0.1 reads "0100007F" on this machine.
std::optional<ProcNetEntry> parseProcNetLine(std::string_view line, int family);
std::vector<ProcNetEntry> parseProcNet(std::string_view content, int family);

/// The socket of `tuple` among `entries`, trying in order: the exact pair; the local end with any
/// peer (unconnected UDP); any local address on the port; for a flow that came in, a listener on
/// the port. Entries without an inode are skipped.
std::optional<ProcNetEntry> matchSocket(const std::vector<ProcNetEntry>& entries, const SocketTuple& tuple,
                                        bool inbound);

/// Every socket of the tuple's protocol on its local port (a raw socket: of its protocol) in the
/// /proc/net tables of the caller's network namespace, both families for IPv4.
std::vector<ProcNetEntry> socketsOnPort(const SocketTuple& tuple, const std::string& procRoot = "/proc");

/// The /proc/net tables of the caller's network namespace, read on each lookup: the fallback when
/// sock_diag cannot answer. IPv4 flows are also sought among dual-stack IPv6 sockets.
std::optional<ProcNetEntry> findInProcNet(const SocketTuple& tuple, bool inbound, const std::string& procRoot = "/proc");

}  // namespace quorvel::nfqueue
