#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::netmon {

/// Whether the network is billed by volume, as NetworkManager states or guesses it.
enum class MeteredState { unknown, yes, no, guessYes, guessNo };

/// One network interface of the machine as the network monitor classifies it.
struct InterfaceFacts {
    std::string name;         // the kernel's interface name ("wlp2s0", "tun0")
    std::string displayName;  // "Wi-Fi", "Ethernet", "Bluetooth PAN", "iPhone USB" … or the name
    bool isWifi = false;
    bool isVpn = false;  // a tunnel: VPN connection, WireGuard, tun, ppp
    bool isLoopback = false;
    bool operator==(const InterfaceFacts&) const = default;
};

/// What the machine says about its network at one moment; each part may be missing.
struct NetworkFacts {
    /// The interface that carries traffic to the internet; none without a route.
    std::optional<std::string> primaryInterface;
    /// Identifies the configuration in use: NetworkManager's connection UUID, else the primary
    /// interface's name; empty without a primary interface.
    std::string service;
    /// The Wi-Fi network's name (the primary interface's, else any associated Wi-Fi interface's).
    std::optional<std::string> ssid;
    /// The machine's interfaces in the kernel's order (by index, loopback first); none when they
    /// could not be listed.
    std::optional<std::vector<InterfaceFacts>> interfaces;
    MeteredState metered = MeteredState::unknown;
    bool operator==(const NetworkFacts&) const = default;
};

/// Reads the facts. Blocks on the kernel and the system bus, so it is called off the main queue,
/// from one thread at a time.
class NetworkFactsSource {
public:
    virtual ~NetworkFactsSource() = default;
    virtual NetworkFacts read() = 0;
};

/// Says that the network may have changed (links, addresses, routes, the active connection).
/// `changed` is called on a thread of the source's own, possibly once for a burst of changes.
class NetworkChangeSource {
public:
    virtual ~NetworkChangeSource() = default;
    virtual void start(std::function<void()> changed) = 0;
    /// After it returns `changed` is not called again.
    virtual void stop() = 0;
};

/// Says when the user's login session is switched away (false) and back (true), on a thread of
/// the source's own. Only changes are reported.
class SessionActivitySource {
public:
    virtual ~SessionActivitySource() = default;
    virtual void start(std::function<void(bool active)> changed) = 0;
    /// After it returns `changed` is not called again.
    virtual void stop() = 0;
};

}  // namespace quorvel::netmon
