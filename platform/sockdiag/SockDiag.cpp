#include "platform/sockdiag/SockDiag.h"
#include "platform/sockdiag/SockDiagWire.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstring>

namespace quorvel::sockdiag {

namespace {

// Kernel TCP states (include/net/tcp_states.h).
enum : unsigned {
    kEstablished = 1,
    kSynRecv = 3,
    kTimeWait = 6,
    kClose = 7,
    kCloseWait = 8,
    kLastAck = 9,
    kListen = 10,
    kClosing = 11,
    kNewSynRecv = 12,
};

// Whether the peer's FIN is in the received count: the kernel counts it as one byte. In these
// states it has arrived; a socket reported closed (a close message) has nearly always ended in
// an orderly close. One reset with data after it is then a byte short, never more.
bool peerFinCounted(unsigned state, std::uint64_t received) {
    return state == kCloseWait || state == kLastAck || state == kClosing || (state == kClose && received > 0);
}
// Listening and half-open sockets carry no counters worth reading, and a socket in TIME_WAIT is
// no longer the full socket: its final counters came with its close message.
constexpr std::uint32_t kStatesWithCounters =
    ~((1u << kSynRecv) | (1u << kTimeWait) | (1u << kListen) | (1u << kNewSynRecv));

constexpr std::size_t kBufferSize = 64 * 1024;

template <typename Field>
bool readField(const std::uint8_t* info, std::size_t length, std::size_t offset, Field& value) {
    if (offset + sizeof(Field) > length) return false;
    std::memcpy(&value, info + offset, sizeof(Field));
    return true;
}

bool parseOne(const nlmsghdr* header, bool withCounters, TcpSocketCounters& out) {
    const inet_diag_msg* msg = socketMessage(header);
    if (!msg) return false;
    out = {};
    out.cookie = socketCookie(*msg);
    out.inode = msg->idiag_inode;
    out.uid = msg->idiag_uid;
    out.tuple = socketTuple(*msg);
    if (!withCounters) return true;
    int remaining = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
    const auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const std::uint8_t*>(msg) +
                                                             NLMSG_ALIGN(sizeof(inet_diag_msg)));
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        if (attribute->rta_type != INET_DIAG_INFO) continue;
        const auto* info = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
        const std::size_t length = RTA_PAYLOAD(attribute);
        std::uint64_t received = 0, sent = 0, retransmitted = 0, acked = 0;
        if (!readField(info, length, offsetof(tcp_info, tcpi_bytes_received), received)) return false;
        out.bytesIn = peerFinCounted(msg->idiag_state, received) ? received - 1 : received;
        const bool hasAcked = readField(info, length, offsetof(tcp_info, tcpi_bytes_acked), acked);
        if (readField(info, length, offsetof(tcp_info, tcpi_bytes_sent), sent) &&
            readField(info, length, offsetof(tcp_info, tcpi_bytes_retrans), retransmitted)) {
            out.bytesOut = sent >= retransmitted ? sent - retransmitted : 0;
            // A segment a local rule dropped counts as sent and is sent again as new data, not
            // as a retransmission; what the peer acknowledged bounds it (the handshake and the
            // close count there as a byte each, so the bound is at most two bytes loose).
            if (hasAcked) out.bytesOut = std::min(out.bytesOut, acked);
        } else if (hasAcked) {
            out.bytesOut = acked;  // older kernels: counts the handshake and close as a byte each
        }
        return true;
    }
    return false;  // no counters: nothing to count
}

}  // namespace

bool parseSockDiagMessages(const std::uint8_t* data, std::size_t size, std::vector<TcpSocketCounters>& into,
                           bool& done, bool withCounters) {
    bool ok = true;
    forEachMessage(data, size, [&](const nlmsghdr* header) {
        if (header->nlmsg_type == NLMSG_DONE) {
            done = true;
            return false;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            // A family the kernel has no sockets module for (IPv6 switched off) just has no sockets.
            if (messageError(header) == ENOENT) {
                done = true;
            } else {
                ok = false;
            }
            return false;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY && header->nlmsg_type != TCPDIAG_GETSOCK) return true;
        TcpSocketCounters counters;
        if (parseOne(header, withCounters, counters)) into.push_back(counters);
        return true;
    });
    return ok;
}

SockDiagDumper::SockDiagDumper() : buffer_(kBufferSize) {
    fd_ = openSockDiag(0);
}

SockDiagDumper::~SockDiagDumper() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<TcpSocketCounters>> SockDiagDumper::dumpTcp() { return dump(kStatesWithCounters, true); }

// The kernel keeps listeners in a table of their own: a dump of only them skips the walk of the
// connection table.
std::optional<std::vector<TcpSocketCounters>> SockDiagDumper::dumpTcpListeners() { return dump(1u << kListen, false); }

std::optional<std::vector<TcpSocketCounters>> SockDiagDumper::dump(std::uint32_t states, bool withCounters) {
    if (fd_ < 0) return std::nullopt;
    std::vector<TcpSocketCounters> sockets;
    if (!compatFailed_) {
        if (dumpBothFamilies(states, withCounters, sockets)) return sockets;
        compatFailed_ = true;
        sockets.clear();
    }
    if (!dumpFamily(AF_INET, states, withCounters, sockets, IPPROTO_TCP) ||
        !dumpFamily(AF_INET6, states, withCounters, sockets, IPPROTO_TCP))
        return std::nullopt;
    return sockets;
}

bool SockDiagDumper::receiveDump(bool withCounters, std::vector<TcpSocketCounters>& into) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Replies to an earlier, abandoned dump are skipped by their sequence number.
        const auto* first = reinterpret_cast<const nlmsghdr*>(buffer_.data());
        if (static_cast<std::size_t>(n) >= sizeof(nlmsghdr) && first->nlmsg_seq != sequence_) continue;
        bool done = false;
        if (!parseSockDiagMessages(buffer_.data(), static_cast<std::size_t>(n), into, done, withCounters))
            return false;
        if (done) return true;
    }
}

// The older request form dumps both address families in one walk of the kernel's connection
// table, which is most of a dump's cost; the per-family form walks it once per family.
bool SockDiagDumper::dumpBothFamilies(std::uint32_t states, bool withCounters, std::vector<TcpSocketCounters>& into) {
    struct {
        nlmsghdr header;
        inet_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = TCPDIAG_GETSOCK;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = ++sequence_;
    message.request.idiag_family = AF_INET;
    if (withCounters) message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    message.request.idiag_states = states;
    return sendToKernel(fd_, &message, sizeof message) && receiveDump(withCounters, into);
}

// A connected UDP socket is in the kernel's "established" state; the unconnected ones, which
// name no peer, are left out by the kernel.
std::optional<std::vector<TcpSocketCounters>> SockDiagDumper::dumpConnectedUdp() {
    if (fd_ < 0) return std::nullopt;
    std::vector<TcpSocketCounters> sockets;
    for (const std::uint8_t family : {AF_INET, AF_INET6}) {
        if (!dumpFamily(family, 1u << kEstablished, false, sockets, IPPROTO_UDP)) return std::nullopt;
    }
    for (auto& socket : sockets) socket.tuple.protocol = IPPROTO_UDP;
    return sockets;
}

std::optional<std::vector<TcpSocketCounters>> SockDiagDumper::dumpSendingSockets() {
    if (fd_ < 0) return std::nullopt;
    std::vector<TcpSocketCounters> sockets;
    constexpr std::uint32_t kSending = ~((1u << kTimeWait) | (1u << kNewSynRecv));
    for (const std::uint8_t protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
        const std::size_t from = sockets.size();
        for (const std::uint8_t family : {AF_INET, AF_INET6}) {
            if (!dumpFamily(family, kSending, false, sockets, protocol)) return std::nullopt;
        }
        for (std::size_t i = from; i < sockets.size(); ++i) sockets[i].tuple.protocol = protocol;
    }
    return sockets;
}

bool SockDiagDumper::dumpFamily(std::uint8_t family, std::uint32_t states, bool withCounters,
                                std::vector<TcpSocketCounters>& into, std::uint8_t protocol) {
    auto message =
        makeRequest(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, ++sequence_, family, protocol, states);
    if (withCounters) message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    return sendToKernel(fd_, &message, sizeof message) && receiveDump(withCounters, into);
}

SockDiagCloseListener::SockDiagCloseListener() : buffer_(kBufferSize) {
    const int fd = openSockDiag(SOCK_NONBLOCK);
    if (fd < 0) return;
    // The kernel delivers no broadcast to a socket that has no address of its own yet.
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0;
    for (int group : {SKNLGRP_INET_TCP_DESTROY, SKNLGRP_INET6_TCP_DESTROY})
        ok = ok && ::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    if (!ok) {
        ::close(fd);
        return;
    }
    // Room for the closes of a busy second; above the system's limit only with the privilege to force it.
    int size = 4 * 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    fd_ = fd;
}

SockDiagCloseListener::~SockDiagCloseListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<TcpSocketCounters> SockDiagCloseListener::drain() {
    std::vector<TcpSocketCounters> closed;
    if (fd_ < 0) return closed;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {
            ++overflows_;
            continue;
        }
        if (n <= 0) break;
        bool done = false;
        parseSockDiagMessages(buffer_.data(), static_cast<std::size_t>(n), closed, done);
    }
    return closed;
}

}  // namespace quorvel::sockdiag
