#pragma once

// The netlink pieces every sock_diag request and answer share. Only this folder's sources
// include it: the kernel's headers stay out of the public ones.

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

#include "platform/netlink/NetlinkMessages.h"
#include "platform/sockdiag/SocketTuple.h"

namespace quorvel::sockdiag {

struct SockDiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

/// A request of `type` for sockets of `family` and `protocol` in any of `states`, numbered `sequence`.
SockDiagRequest makeRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence, std::uint8_t family,
                            std::uint8_t protocol, std::uint32_t states);

/// A NETLINK_SOCK_DIAG socket with `flags` added to its type; -1 when none could be made.
int openSockDiag(int flags);

bool sendToKernel(int fd, const void* message, std::size_t size);

/// The kernel's identifier of the socket a message describes.
std::uint64_t socketCookie(const inet_diag_msg& message);

/// The local end and peer of the TCP socket a message describes.
SocketTuple socketTuple(const inet_diag_msg& message);

/// The socket description in a message, or none when the message is too short to hold one.
const inet_diag_msg* socketMessage(const nlmsghdr* header);

/// The error an NLMSG_ERROR message carries as a positive errno (0 for an acknowledgement).
int messageError(const nlmsghdr* header);

/// Calls `visit` with each whole message in one receive's worth of `data` until it returns false.
template <typename Visit>
void forEachMessage(const void* data, std::size_t size, Visit&& visit) {
    int remaining = static_cast<int>(size);
    for (auto* header = static_cast<const nlmsghdr*>(data); netlink::messageFits(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (!visit(header)) return;
    }
}

}  // namespace quorvel::sockdiag
