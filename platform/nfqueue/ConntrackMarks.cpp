/*
 * Builds a ctnetlink update naming a connection by its original-direction tuple, sends it and
 * waits for the kernel's acknowledgement. The constructor opens and binds the socket; if either
 * fails, `socket_` stays null and `clear` returns false from then on. One lock covers the sequence
 * number, the send and the wait for the answer, so concurrent callers cannot consume each other's
 * acknowledgements.
 */
#include "platform/nfqueue/ConntrackMarks.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace quorvel::nfqueue {

namespace {

// Nested attributes get their length when they are ended, so the inner ones must be closed before
// the outer. Address bytes are copied unchanged because they are already in network order, while
// ports are held in host order and need `htons`: 443 (0x01BB) goes out as the bytes 01 BB.
void putTuple(nlmsghdr* message, int protocol, const Endpoint& source, const Endpoint& destination) {
    nlattr* tuple = mnl_attr_nest_start(message, CTA_TUPLE_ORIG);
    nlattr* ip = mnl_attr_nest_start(message, CTA_TUPLE_IP);
    if (source.address.family == AF_INET) {
        std::uint32_t address;
        std::memcpy(&address, source.address.bytes.data(), 4);
        mnl_attr_put_u32(message, CTA_IP_V4_SRC, address);
        std::memcpy(&address, destination.address.bytes.data(), 4);
        mnl_attr_put_u32(message, CTA_IP_V4_DST, address);
    } else {
        mnl_attr_put(message, CTA_IP_V6_SRC, 16, source.address.bytes.data());
        mnl_attr_put(message, CTA_IP_V6_DST, 16, destination.address.bytes.data());
    }
    mnl_attr_nest_end(message, ip);
    nlattr* proto = mnl_attr_nest_start(message, CTA_TUPLE_PROTO);
    mnl_attr_put_u8(message, CTA_PROTO_NUM, static_cast<std::uint8_t>(protocol));
    mnl_attr_put_u16(message, CTA_PROTO_SRC_PORT, htons(source.port));
    mnl_attr_put_u16(message, CTA_PROTO_DST_PORT, htons(destination.port));
    mnl_attr_nest_end(message, proto);
    mnl_attr_nest_end(message, tuple);
}

}  // namespace

ConntrackMarks::ConntrackMarks() {
    socket_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (!socket_) return;
    // The kernel picks the port id here; `clear` later uses it to match answers to this socket.
    if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(socket_);
        socket_ = nullptr;
        return;
    }
    timeval timeout{1, 0};  // the kernel answers at once; never hang the verdict thread on it
    ::setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

ConntrackMarks::~ConntrackMarks() {
    if (socket_) mnl_socket_close(socket_);
}

bool ConntrackMarks::clear(const SocketTuple& socket, flowfilter::TrafficDirection initiator, std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    if (!socket_) return false;
    alignas(nlmsghdr) char buffer[8192];
    nlmsghdr* message = mnl_nlmsg_put_header(buffer);
    // An update of an existing entry: without NLM_F_CREATE nothing new is made.
    message->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_NEW;
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    message->nlmsg_seq = ++sequence_;
    auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg)));
    header->nfgen_family = static_cast<std::uint8_t>(socket.local.address.family);
    header->version = NFNETLINK_V0;
    header->res_id = 0;
    const bool inbound = initiator == flowfilter::TrafficDirection::inbound;
    // Conntrack's original direction starts at the opener. For a remote client that connected to
    // local port 22, the source is the remote end and the destination is local port 22; swapped,
    // the lookup would not match that entry's original tuple.
    putTuple(message, socket.protocol, inbound ? socket.remote : socket.local, inbound ? socket.local : socket.remote);
    // The kernel keeps the bits outside the mask and sets the ones inside it to CTA_MARK's.
    mnl_attr_put_u32(message, CTA_MARK, htonl(0));
    // With mask 0x10, a mark of 0x13 becomes 0x03.
    mnl_attr_put_u32(message, CTA_MARK_MASK, htonl(mask));

    if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) return false;
    const std::uint32_t portId = mnl_socket_get_portid(socket_);
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(socket_, buffer, sizeof buffer);
        // A receive that times out after the one second also ends here and counts as failure,
        // although the kernel may still have applied the change.
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const int result = mnl_cb_run(buffer, static_cast<std::size_t>(n), sequence_, portId, nullptr, nullptr);
        // A late answer to an earlier request that timed out carries an old sequence number.
        if (result < 0 && errno == EPROTO) continue;
        // An acknowledgement without error gives 0 or more; a kernel error, such as no matching
        // entry, gives a negative result.
        return result >= 0;
    }
}

}  // namespace quorvel::nfqueue
