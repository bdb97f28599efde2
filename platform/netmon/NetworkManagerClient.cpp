/*
 * Combines what the kernel and NetworkManager say about the network into one set of facts. The
 * client's read() walks the bus objects from the manager to the primary connection, its first
 * device and that device's access point, using each path it gets for the next call.
 * LinuxNetworkFacts::read() lists and sorts the kernel's links and passes them, with the client's
 * answer, to mergeNetworkFacts(), where the kernel's choice of primary interface wins. Without an
 * answer from NetworkManager the kernel's facts still stand.
 */
#include "platform/netmon/NetworkManagerClient.h"

#include <algorithm>

#include "platform/netmon/RouteNetlink.h"

namespace quorvel::netmon {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
// The same text as kService, but used as an interface name where that one is the bus name.
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";

// NMDeviceType values.
constexpr std::uint32_t kDeviceWifi = 2;
constexpr std::uint32_t kDeviceBluetooth = 5;
constexpr std::uint32_t kDeviceModem = 8;

MeteredState meteredState(std::uint32_t value) {
    switch (value) {
        case 1: return MeteredState::yes;
        case 2: return MeteredState::no;
        case 3: return MeteredState::guessYes;
        case 4: return MeteredState::guessNo;
        // Takes in 0, which read() also passes when the property cannot be read.
        default: return MeteredState::unknown;
    }
}

}  // namespace

std::optional<std::string> NetworkManagerClient::ssidOfDevice(const std::string& device) {
    const auto accessPoint = bus_.objectPath(kService, device, kWireless, "ActiveAccessPoint");
    // NetworkManager gives the path "/" where there is no object, here when no access point is in
    // use.
    if (!accessPoint || *accessPoint == "/") return std::nullopt;
    auto ssid = bus_.bytes(kService, *accessPoint, kAccessPoint, "Ssid");
    // An access point that hides its name can report an empty one, which counts as no name.
    if (!ssid || ssid->empty()) return std::nullopt;
    return ssid;
}

std::optional<NetworkManagerState> NetworkManagerClient::read() {
    const auto primary = bus_.objectPath(kService, kManagerPath, kManager, "PrimaryConnection");
    // A failed read means NetworkManager cannot be asked. The path "/" is an answer, namely that
    // there is no primary connection; metering and Wi-Fi are then still read.
    if (!primary) return std::nullopt;
    NetworkManagerState state;
    state.metered = meteredState(bus_.uint32(kService, kManagerPath, kManager, "Metered").value_or(0));
    std::string primaryDevice;
    if (*primary != "/") {
        state.connectionUuid = bus_.string(kService, *primary, kActive, "Uuid").value_or("");
        state.connectionType = bus_.string(kService, *primary, kActive, "Type").value_or("");
        const auto devices = bus_.objectPaths(kService, *primary, kActive, "Devices");
        if (devices && !devices->empty()) primaryDevice = devices->front();
    }
    if (!primaryDevice.empty()) {
        // The interface that carries the traffic can differ from the device's own, as with some
        // modems, so it is asked for first.
        state.interface = bus_.string(kService, primaryDevice, kDevice, "IpInterface").value_or("");
        if (state.interface.empty())
            state.interface = bus_.string(kService, primaryDevice, kDevice, "Interface").value_or("");
        state.deviceType = bus_.uint32(kService, primaryDevice, kDevice, "DeviceType").value_or(0);
        if (state.deviceType == kDeviceWifi) state.ssid = ssidOfDevice(primaryDevice);
    }
    if (!state.ssid) {
        // Wired and on Wi-Fi at once: the network is still named after the Wi-Fi network.
        for (const auto& device :
             bus_.callForPaths(kService, kManagerPath, kManager, "GetDevices").value_or(std::vector<std::string>{})) {
            // The primary device was asked above if it is a Wi-Fi one. A device whose type cannot
            // be read compares unequal as well and is passed over.
            if (device == primaryDevice || bus_.uint32(kService, device, kDevice, "DeviceType") != kDeviceWifi)
                continue;
            // Each try overwrites state.ssid, so it ends without a value when no device has a
            // network name.
            if ((state.ssid = ssidOfDevice(device))) break;
        }
    }
    return state;
}

NetworkFacts mergeNetworkFacts(std::optional<std::string> kernelPrimary,
                               std::optional<std::vector<InterfaceFacts>> interfaces,
                               const std::optional<NetworkManagerState>& networkManager) {
    NetworkFacts facts;
    facts.primaryInterface = std::move(kernelPrimary);
    facts.interfaces = std::move(interfaces);
    if (networkManager) {
        const NetworkManagerState& nm = *networkManager;
        if (!facts.primaryInterface && !nm.interface.empty()) facts.primaryInterface = nm.interface;
        facts.service = nm.connectionUuid;
        facts.ssid = nm.ssid;
        facts.metered = nm.metered;
        if (!nm.interface.empty()) {
            // If the kernel's list is absent or lacks this interface, an entry is added that shows
            // the interface's name until the device type below gives a better one.
            if (!facts.interfaces) facts.interfaces.emplace();
            auto it = std::find_if(facts.interfaces->begin(), facts.interfaces->end(),
                                   [&](const InterfaceFacts& i) { return i.name == nm.interface; });
            if (it == facts.interfaces->end()) {
                it = facts.interfaces->insert(facts.interfaces->end(), InterfaceFacts{nm.interface, nm.interface});
            }
            // Other device types keep the display name the entry already has.
            if (nm.deviceType == kDeviceWifi) {
                it->isWifi = true;
                it->displayName = "Wi-Fi";
            } else if (nm.deviceType == kDeviceBluetooth) {
                it->displayName = "Bluetooth";
            } else if (nm.deviceType == kDeviceModem) {
                it->displayName = "Cellular";
            }
            // The flag is only raised here, so an interface already marked as a tunnel stays one
            // whatever the connection type.
            if (nm.connectionType == "vpn" || nm.connectionType == "wireguard") it->isVpn = true;
        }
    }
    // With "eth0" as the primary interface and no UUID the service becomes "eth0"; with neither it
    // stays empty.
    if (facts.service.empty()) facts.service = facts.primaryInterface.value_or("");
    return facts;
}

NetworkFacts LinuxNetworkFacts::read() {
    std::optional<std::vector<InterfaceFacts>> interfaces;
    // A failed listing leaves the interfaces without a value, which is not the same as an empty
    // list.
    if (auto links = RouteNetlink::links()) {
        // The kernel's dump is not in index order on every kernel; sorted, the first interface is
        // the same one at every read.
        std::ranges::sort(*links, {}, &LinkFacts::index);
        interfaces.emplace();
        for (const auto& link : *links) interfaces->push_back(classifyLink(link));
    }
    return mergeNetworkFacts(RouteNetlink::primaryInterface(), std::move(interfaces), networkManager_.read());
}

}  // namespace quorvel::netmon
