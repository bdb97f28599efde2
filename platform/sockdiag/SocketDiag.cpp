#include "platform/sockdiag/SocketDiag.h"
#include "platform/sockdiag/SockDiagWire.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::sockdiag {

SocketDiag::SocketDiag() {
    fd_ = openSockDiag(0);
    if (fd_ < 0) return;
    timeval timeout{1, 0};  // the kernel answers at once; never hang the verdict thread on it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

SocketDiag::~SocketDiag() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

void putEndpoint(const Endpoint& endpoint, int family, __be16& port, __be32 (&address)[4]) {
    port = htons(endpoint.port);
    const IpAddress a = family == AF_INET6 ? mappedToIpv6(endpoint.address) : endpoint.address;
    std::memcpy(address, a.bytes.data(), family == AF_INET6 ? 16 : 4);
}

}  // namespace

std::optional<SocketInfo> SocketDiag::query(const SocketTuple& tuple, int family, bool destroy, int* error,
                                            std::uint64_t cookie) {
    auto message = makeRequest(destroy ? SOCK_DESTROY : SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_ACK, ++sequence_,
                               static_cast<std::uint8_t>(family), static_cast<std::uint8_t>(tuple.protocol), ~0u);
    inet_diag_req_v2& r = message.request;
    r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (cookie != 0) {
        r.id.idiag_cookie[0] = static_cast<std::uint32_t>(cookie);
        r.id.idiag_cookie[1] = static_cast<std::uint32_t>(cookie >> 32);
    }
    // A UDP lookup takes the peer as source (the receive path's view); everything else, including
    // a UDP destroy, takes the local end as source.
    const bool swapped = tuple.protocol == IPPROTO_UDP && !destroy;
    putEndpoint(swapped ? tuple.remote : tuple.local, family, r.id.idiag_sport, r.id.idiag_src);
    putEndpoint(swapped ? tuple.local : tuple.remote, family, r.id.idiag_dport, r.id.idiag_dst);

    *error = 0;
    if (!sendToKernel(fd_, &message, sizeof message)) {
        *error = errno;
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    std::optional<SocketInfo> result;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return std::nullopt;
        }
        bool acknowledged = false;
        forEachMessage(buffer, static_cast<std::size_t>(n), [&](const nlmsghdr* h) {
            if (h->nlmsg_seq != sequence_) return true;  // a late answer to an earlier request
            if (h->nlmsg_type == NLMSG_ERROR) {
                *error = messageError(h);
                acknowledged = true;  // the acknowledgement ends every request
                return false;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return true;
            if (const inet_diag_msg* m = socketMessage(h))
                result = SocketInfo{m->idiag_inode, m->idiag_uid, m->idiag_state, socketCookie(*m)};
            return true;
        });
        if (acknowledged) return result;
    }
}

std::optional<SocketInfo> SocketDiag::find(const SocketTuple& tuple, bool* answered) {
    std::lock_guard lock(mutex_);
    if (answered) *answered = false;
    if (fd_ < 0) return std::nullopt;
    int error = 0;
    const int family = tuple.local.address.family;
    auto found = query(tuple, family, false, &error);
    if ((!found || found->inode == 0) && family == AF_INET) found = query(tuple, AF_INET6, false, &error);
    if (answered) *answered = found || error == 0 || error == ENOENT;
    if (found && found->inode == 0) return std::nullopt;
    return found;
}

bool SocketDiag::exists(const SocketTuple& tuple) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return true;  // cannot tell: keep the flow
    int error = 0;
    if (query(tuple, tuple.local.address.family, false, &error)) return true;
    if (error != 0 && error != ENOENT) return true;
    return tuple.local.address.family == AF_INET && query(tuple, AF_INET6, false, &error).has_value();
}

bool SocketDiag::destroy(const SocketTuple& tuple) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    const int family = tuple.local.address.family;
    if (destroyIn(tuple, family)) return true;
    return family == AF_INET && destroyIn(tuple, AF_INET6);
}

bool SocketDiag::destroy(const SocketTuple& tuple, std::uint64_t cookie) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || cookie == 0) return false;
    // A dual-stack IPv6 socket sends IPv4 packets: it is found under either family.
    for (const int family : {tuple.local.address.family, AF_INET6}) {
        int error = 0;
        query(tuple, family, true, &error, cookie);
        if (error == 0) return true;
        if (family == AF_INET6) break;
    }
    return false;
}

bool SocketDiag::destroyIn(const SocketTuple& tuple, int family) {
    int error = 0;
    std::uint64_t cookie = 0;
    if (tuple.protocol == IPPROTO_TCP) {
        // The kernel looks a TCP tuple up as an arriving packet would: once the connection's own
        // socket is gone that finds the listener on its port, and destroying it would take the
        // whole server down for one connection. So the socket is looked at first and destroyed
        // by its cookie, which nothing else can take in between.
        const auto found = query(tuple, family, false, &error);
        if (!found || found->state == TCP_LISTEN) return false;
        cookie = found->cookie;
    }
    query(tuple, family, true, &error, cookie);
    return error == 0;
}

}  // namespace quorvel::sockdiag
