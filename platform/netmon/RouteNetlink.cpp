/*
 * Asks the kernel over rtnetlink which interface carries outbound traffic and which links exist,
 * sorts a link into loopback, VPN, Wi-Fi or other hardware, and reports later changes. Each query
 * opens a short-lived socket, builds a request in a local buffer and goes through one
 * send-and-receive loop, whose callbacks fill the caller's result. Classification works on one
 * listed link plus sysfs and stops at the first stage that decides. The change watch stands apart:
 * it keeps a non-blocking socket on an event loop and passes on only the fact that something
 * changed.
 */
#include "platform/netmon/RouteNetlink.h"

// Before the kernel's headers, which then leave the C library's definitions alone.
#include <net/if.h>

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/files/FileSystem.h"

namespace quorvel::netmon {

namespace {

struct SocketClose {
    void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};
using Socket = std::unique_ptr<mnl_socket, SocketClose>;

// Returns null when either opening or binding fails, so callers need one test. With
// MNL_SOCKET_AUTOPID the kernel picks the port ID, which keeps several sockets of this process
// from clashing.
Socket openRoute() {
    Socket socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (socket && mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) socket.reset();
    // A reply that never comes must not stall every later derivation on the work queue.
    const timeval limit{2, 0};
    if (socket) ::setsockopt(mnl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return socket;
}

/// Sends `request` and runs `callback` on every reply message; false when the kernel refused.
bool exchange(mnl_socket* socket, nlmsghdr* request, mnl_cb_t callback, void* data) {
    // The sequence number and the port ID let mnl_cb_run reject messages that do not belong to
    // this request; it then returns a negative value and the exchange fails.
    request->nlmsg_seq = static_cast<unsigned>(std::time(nullptr));
    if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0) return false;
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    const unsigned portId = mnl_socket_get_portid(socket);
    // A link dump can span several datagrams. MNL_CB_OK after a batch means more is to come; the
    // dump's end message or an acknowledgement without error gives MNL_CB_STOP, and a kernel error
    // gives a negative result.
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        // An expired receive timeout also arrives here, as -1. The limit applies to each receive,
        // not to the exchange as a whole.
        if (n <= 0) return false;
        const int r =
            mnl_cb_run(buffer.data(), static_cast<std::size_t>(n), request->nlmsg_seq, portId, callback, data);
        if (r < 0) return false;
        if (r == MNL_CB_STOP) return true;
    }
}

// Leaves the int behind `data` untouched unless a well-formed RTA_OIF turns up, so the caller's
// initial 0 keeps meaning "no interface".
int routeOutput(const nlmsghdr* message, void* data) {
    return mnl_attr_parse(
        message, sizeof(rtmsg),
        [](const nlattr* attribute, void* index) {
            if (mnl_attr_get_type(attribute) == RTA_OIF && mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0) {
                *static_cast<int*>(index) = static_cast<int>(mnl_attr_get_u32(attribute));
            }
            return MNL_CB_OK;
        },
        data);
}

/// The interface index of the route to `address`; 0 without one.
int outputInterface(mnl_socket* socket, int family, const void* address, std::size_t length) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = RTM_GETROUTE;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;  // the acknowledgement ends the exchange
    auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
    route->rtm_family = static_cast<unsigned char>(family);
    // The prefix covers the whole address, which makes this a lookup for one host: 4 bytes give
    // 32, 16 bytes give 128.
    route->rtm_dst_len = static_cast<unsigned char>(length * 8);
    mnl_attr_put(request, RTA_DST, length, address);
    int index = 0;
    if (!exchange(socket, request, &routeOutput, &index)) return 0;  // no route: ENETUNREACH
    return index;
}

// Returns MNL_CB_OK for attributes it does not use as well, because MNL_CB_STOP or an error would
// end the parse and lose those that follow.
int linkAttribute(const nlattr* attribute, void* data) {
    auto* link = static_cast<LinkFacts*>(data);
    switch (mnl_attr_get_type(attribute)) {
        case IFLA_IFNAME:
            if (mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) >= 0) link->name = mnl_attr_get_str(attribute);
            break;
        case IFLA_LINKINFO:
            // The kind sits one level down, inside IFLA_LINKINFO, hence the nested parse; `data`
            // is still the same LinkFacts.
            mnl_attr_parse_nested(
                attribute,
                [](const nlattr* info, void* d) {
                    if (mnl_attr_get_type(info) == IFLA_INFO_KIND &&
                        mnl_attr_validate(info, MNL_TYPE_NUL_STRING) >= 0) {
                        static_cast<LinkFacts*>(d)->kind = mnl_attr_get_str(info);
                    }
                    return MNL_CB_OK;
                },
                data);
            break;
        default: break;
    }
    return MNL_CB_OK;
}

int linkMessage(const nlmsghdr* message, void* data) {
    // The length check must precede the cast below, as a shorter payload cannot hold an ifinfomsg.
    // Such messages are skipped without ending the dump.
    if (message->nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) {
        return MNL_CB_OK;
    }
    const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
    LinkFacts link;
    link.index = info->ifi_index;
    link.type = info->ifi_type;
    mnl_attr_parse(message, sizeof(ifinfomsg), &linkAttribute, &link);
    // A link without a name is dropped: the sysfs paths used in classification are built from the
    // name.
    if (!link.name.empty()) static_cast<std::vector<LinkFacts>*>(data)->push_back(std::move(link));
    return MNL_CB_OK;
}

/// The value of `field=` in a sysfs uevent text.
std::string ueventField(const std::string& text, const std::string& field) {
    // The `=` is part of the match, so a longer key with the same beginning does not count.
    // Looking for DEVTYPE in a line INTERFACE=wlan0 followed by DEVTYPE=wlan, the first line ends
    // at 15, the search resumes at 16, and cutting the 8-character prefix leaves "wlan".
    const std::string prefix = field + "=";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, prefix.size(), prefix) == 0) {
            return text.substr(start + prefix.size(), end - start - prefix.size());
        }
        start = end + 1;
    }
    return {};
}

// The driver is the last component of the symlink's target: one ending in /drivers/ipheth gives
// "ipheth". Without such a symlink readlink fails and the result is empty, which matches no driver
// name.
std::string driverName(const std::string& deviceFolder) {
    char target[256];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink((deviceFolder + "/device/driver").c_str(), target, sizeof(target) - 1);
    if (n <= 0) return {};
    const std::string path(target, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> RouteNetlink::primaryInterface() {
    const Socket socket = openRoute();
    if (!socket) return std::nullopt;
    in_addr v4{};
    in6_addr v6{};
    ::inet_pton(AF_INET, "1.1.1.1", &v4);
    ::inet_pton(AF_INET6, "2606:4700:4700::1111", &v6);
    // This only asks for a routing decision; no packet goes to either address.
    int index = outputInterface(socket.get(), AF_INET, &v4, sizeof(v4));
    if (index == 0) index = outputInterface(socket.get(), AF_INET6, &v6, sizeof(v6));
    char name[IF_NAMESIZE] = {};
    // The lookup by index fails if the interface vanished after the reply, which then also counts
    // as having no primary interface.
    if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::vector<LinkFacts>> RouteNetlink::links() {
    const Socket socket = openRoute();
    if (!socket) return std::nullopt;
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = RTM_GETLINK;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
    info->ifi_family = AF_UNSPEC;
    std::vector<LinkFacts> links;
    // A failure part-way discards the links collected so far instead of passing off a partial list
    // as complete.
    if (!exchange(socket.get(), request, &linkMessage, &links)) return std::nullopt;
    return links;
}

InterfaceFacts classifyLink(const LinkFacts& link, const std::string& sysfsNetFolder) {
    InterfaceFacts facts;
    facts.name = link.name;
    facts.displayName = link.name;
    if (link.type == ARPHRD_LOOPBACK) {
        facts.isLoopback = true;
        return facts;
    }
    static const char* const tunnelKinds[] = {"tun",  "wireguard", "ppp", "vti",   "vti6",
                                              "xfrm", "ipip",      "gre", "ip6tnl"};
    // Three independent signs are joined by "or": kind, hardware type and name prefix. A WireGuard
    // link named "office0" is caught by its kind, and one named "wg0" by its name even without a
    // kind.
    for (const char* kind : tunnelKinds) facts.isVpn = facts.isVpn || link.kind == kind;
    facts.isVpn = facts.isVpn || link.type == ARPHRD_PPP || link.type == ARPHRD_NONE || link.type == ARPHRD_TUNNEL ||
                  link.type == ARPHRD_TUNNEL6;
    for (const char* prefix : {"tun", "wg", "ppp"}) facts.isVpn = facts.isVpn || link.name.starts_with(prefix);
    if (facts.isVpn) return facts;

    const auto& files = files::RealFileSystem::shared();
    const std::string folder = sysfsNetFolder + "/" + link.name;
    // An unreadable uevent file becomes an empty text and so an empty DEVTYPE; the folder and
    // driver checks can still decide.
    const std::string devtype = ueventField(files.readFile(folder + "/uevent", 4096).value_or(""), "DEVTYPE");
    const std::string driver = driverName(folder);
    // Ethernet has to be tested last, since Wi-Fi and tethered devices can have the Ethernet
    // hardware type too. It also asks for an empty kind, so a bridge named "br0" keeps that name.
    if (files.exists(folder + "/wireless") || files.exists(folder + "/phy80211") || devtype == "wlan") {
        facts.isWifi = true;
        facts.displayName = "Wi-Fi";
    } else if (devtype == "wwan" || driver == "qmi_wwan" || driver == "cdc_mbim") {
        facts.displayName = "Cellular";
    } else if (devtype == "bluetooth" || driver == "bnep") {
        facts.displayName = "Bluetooth PAN";
    } else if (driver == "ipheth") {
        facts.displayName = "iPhone USB";
    } else if (driver == "rndis_host") {
        facts.displayName = "Android USB";
    } else if (link.type == ARPHRD_ETHER && link.kind.empty()) {
        facts.displayName = "Ethernet";
    }
    return facts;
}

RouteChangeWatch::RouteChangeWatch(dispatch::EventLoop& loop, std::function<void()> changed)
    : loop_(loop), changed_(std::move(changed)) {
    // Non-blocking is required: drain() reads until recv finds nothing left, and would otherwise
    // stall the loop there.
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    watch_ = loop_.watch(fd_, POLLIN, [this](short) { drain(); });
}

RouteChangeWatch::~RouteChangeWatch() {
    if (fd_ < 0) return;
    // The watch is removed before the descriptor is closed, so the loop cannot poll a closed
    // number or one that has been reused.
    loop_.unwatch(watch_);
    ::close(fd_);
}

void RouteChangeWatch::drain() {
    // The messages only say that something changed; the derivation reads the tables afresh.
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        // The content is thrown away: three queued messages mean three reads but a single
        // changed_() after the loop.
        if (n > 0) continue;
        // An overrun (ENOBUFS) lost messages, which is one more reason to read afresh.
        if (n < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
        break;
    }
    changed_();
}

}  // namespace quorvel::netmon
