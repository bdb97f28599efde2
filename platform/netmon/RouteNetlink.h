#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/EventLoop.h"
#include "platform/netmon/NetworkFacts.h"

namespace quorvel::netmon {

/// One network link as rtnetlink lists it.
struct LinkFacts {
    int index = 0;
    std::string name;
    unsigned short type = 0;  // ARPHRD_*
    std::string kind;         // IFLA_INFO_KIND: "tun", "wireguard", "veth" …; empty for hardware
};

/// Questions to the kernel's routing tables through rtnetlink, in the calling thread's network
/// namespace. Each call opens its own socket, so any thread may ask.
class RouteNetlink {
public:
    /// The interface of the route to a public address, as `ip route get` finds it: this follows
    /// policy routing, so a VPN that takes all traffic through a table of its own is found. IPv4
    /// first, then IPv6. None when no route leads out.
    static std::optional<std::string> primaryInterface();
    /// Every link; none when they cannot be listed.
    static std::optional<std::vector<LinkFacts>> links();
};

/// How the monitor sees a link: loopback is marked as such and nothing more; a tunnel (tun,
/// WireGuard, ppp and the like) is a VPN; Wi-Fi, mobile broadband, Bluetooth and phone tethering
/// are told apart through sysfs below `sysfsNetFolder` where it is readable.
InterfaceFacts classifyLink(const LinkFacts& link, const std::string& sysfsNetFolder = "/sys/class/net");

/// Watches the kernel's link, address and route changes. Each burst of messages read at once
/// gives one call of `changed`, on the loop's thread.
class RouteChangeWatch {
public:
    /// Must be called on `loop`'s thread (or before it runs). The loop must outlive the watch.
    RouteChangeWatch(dispatch::EventLoop& loop, std::function<void()> changed);
    /// On the loop's thread.
    ~RouteChangeWatch();
    RouteChangeWatch(const RouteChangeWatch&) = delete;
    RouteChangeWatch& operator=(const RouteChangeWatch&) = delete;
    bool isWatching() const { return fd_ >= 0; }

private:
    void drain();
    dispatch::EventLoop& loop_;
    std::function<void()> changed_;
    int fd_ = -1;
    dispatch::EventLoop::WatchId watch_ = 0;
};

}  // namespace quorvel::netmon
