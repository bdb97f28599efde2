#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/netmon/NetworkFacts.h"
#include "platform/netmon/SystemBus.h"

namespace quorvel::netmon {

/// NetworkManager's view of the primary connection.
struct NetworkManagerState {
    std::string connectionUuid;  // empty without a primary connection
    std::string connectionType;  // "802-11-wireless", "802-3-ethernet", "vpn", "wireguard" …
    std::string interface;       // the primary connection's IP interface
    std::uint32_t deviceType = 0;
    std::optional<std::string> ssid;  // the primary device's network, else any associated Wi-Fi device's
    MeteredState metered = MeteredState::unknown;
};

/// NetworkManager over the system bus. Blocking: call from one thread (the monitor's work queue).
class NetworkManagerClient {
public:
    /// `busAddress` empty: the system bus.
    explicit NetworkManagerClient(std::string busAddress = {}) : bus_(std::move(busAddress)) {}
    /// None when NetworkManager does not run (or does not answer).
    std::optional<NetworkManagerState> read();

private:
    std::optional<std::string> ssidOfDevice(const std::string& device);
    BusConnection bus_;
};

/// The kernel's facts and NetworkManager's, as one: the kernel decides the primary interface (it
/// also sees tunnels NetworkManager does not manage); NetworkManager adds the connection's UUID,
/// the Wi-Fi name, the metered state and what its device and connection types say about the
/// interface. Without NetworkManager the interface's name stands for the connection.
NetworkFacts mergeNetworkFacts(std::optional<std::string> kernelPrimary,
                               std::optional<std::vector<InterfaceFacts>> interfaces,
                               const std::optional<NetworkManagerState>& networkManager);

/// The facts of this machine: rtnetlink, sysfs and NetworkManager when it runs.
class LinuxNetworkFacts final : public NetworkFactsSource {
public:
    explicit LinuxNetworkFacts(std::string busAddress = {}) : networkManager_(std::move(busAddress)) {}
    NetworkFacts read() override;

private:
    NetworkManagerClient networkManager_;
};

}  // namespace quorvel::netmon
