/*
 * Builds sock_diag requests, sends them over a netlink socket and decodes the fixed part of the
 * answers. A caller checks a message's length through socketMessage first, then reads the cookie
 * and the addresses from the pointer it returns.
 */
#include "platform/sockdiag/SockDiagWire.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quorvel::sockdiag {

SockDiagRequest makeRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence, std::uint8_t family,
                            std::uint8_t protocol, std::uint32_t states) {
    SockDiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = type;
    message.header.nlmsg_flags = flags;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = protocol;
    message.request.idiag_states = states;
    return message;
}

int openSockDiag(int flags) { return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_SOCK_DIAG); }

bool sendToKernel(int fd, const void* message, std::size_t size) {
    // The port id stays zero, which in netlink addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, message, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
}

std::uint64_t socketCookie(const inet_diag_msg& message) {
    // The kernel splits the cookie into two 32-bit words, low word first: {5, 1} becomes
    // 0x100000005.
    return static_cast<std::uint64_t>(message.id.idiag_cookie[0]) |
           (static_cast<std::uint64_t>(message.id.idiag_cookie[1]) << 32);
}

namespace {

Endpoint endpointOf(std::uint8_t family, const __be32 (&address)[4], __be16 port) {
    Endpoint endpoint;
    endpoint.address.family = family;
    // An IPv4 address fills just the first four of the sixteen bytes.
    std::memcpy(endpoint.address.bytes.data(), address, family == AF_INET6 ? 16 : 4);
    endpoint.port = ntohs(port);
    return endpoint;
}

}  // namespace

SocketTuple socketTuple(const inet_diag_msg& message) {
    SocketTuple tuple;
    // The message names no protocol, so TCP is assumed; the UDP dumps overwrite it afterwards.
    tuple.protocol = IPPROTO_TCP;
    tuple.local = endpointOf(message.idiag_family, message.id.idiag_src, message.id.idiag_sport);
    tuple.remote = endpointOf(message.idiag_family, message.id.idiag_dst, message.id.idiag_dport);
    return tuple;
}

const inet_diag_msg* socketMessage(const nlmsghdr* header) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return nullptr;
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
}

int messageError(const nlmsghdr* header) {
    // Too short to hold an error is itself reported as one, so it can't pass for an
    // acknowledgement. The kernel stores errors negated: -2 comes back as 2, ENOENT.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EBADMSG;
    return -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
}

}  // namespace quorvel::sockdiag
