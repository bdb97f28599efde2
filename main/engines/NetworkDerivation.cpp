/*
 * Turns one snapshot of network facts into the name, type, metered flag and key that the store is
 * given. deriveNetwork picks an interface, looks up its details and classifies it, testing for VPN
 * first, then tethering, then wired against Wi-Fi, with the bare Wi-Fi name and finally an unknown
 * type as fallbacks. The order matters, because an interface can meet several of these tests.
 * Nothing is kept between calls, so equal facts give an equal report and thus the same key.
 */
#include "main/engines/NetworkDerivation.h"

#include <algorithm>
#include <array>

#include "main/core/TextCompare.h"

namespace quorvel::engines {

namespace {

// Compared case-sensitively with the start of the interface name: "utun3" matches, while "tun0"
// counts as a VPN only if the facts flag it.
constexpr std::array kVpnPrefixes{"utun", "ipsec", "ppp"};
// Interfaces to a phone or a mobile modem: the network behind them is billed by volume.
constexpr std::array kTetheringWords{"iphone", "ipad", "android", "bluetooth", "wwan", "cellular"};
// Names access points on phones and mobile routers typically carry.
constexpr std::array kMeteredNameWords{"iphone", "ipad", "hotspot", "androidap", "pixel", "galaxy",
                                       "tether", "lte",  "5g",      "mobile",    "mifi",  "cellular"};

// The text must already be in lower case, as the words are. A word matches anywhere in it: "5g" is
// found in "home-5g-2".
template <std::size_t N>
bool containsAny(const std::string& lower, const std::array<const char*, N>& words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower.find(w) != std::string::npos; });
}

/// The machine's first interface other than loopback; empty when it has none (or they could not be
/// listed).
std::string firstInterface(const netmon::NetworkFacts& facts) {
    if (!facts.interfaces) return {};
    const auto it = std::find_if(facts.interfaces->begin(), facts.interfaces->end(),
                                 [](const netmon::InterfaceFacts& i) { return !i.isLoopback; });
    return it == facts.interfaces->end() ? std::string() : it->name;
}

}  // namespace

NetworkReport deriveNetwork(const netmon::NetworkFacts& facts) {
    const std::string interface = facts.primaryInterface ? *facts.primaryInterface : firstInterface(facts);
    const std::string service = facts.primaryInterface ? facts.service : std::string();
    std::optional<std::string> ssid = facts.ssid;
    // An empty name counts as none; otherwise it would force the Wi-Fi type and replace the
    // derived name with nothing.
    if (ssid && ssid->empty()) ssid.reset();

    // Points into `facts`, and stays null when the list is absent or does not contain the chosen
    // interface.
    const netmon::InterfaceFacts* match = nullptr;
    if (facts.interfaces) {
        const auto it = std::find_if(facts.interfaces->begin(), facts.interfaces->end(),
                                     [&](const netmon::InterfaceFacts& i) { return i.name == interface; });
        if (it != facts.interfaces->end()) match = &*it;
    }

    std::string derivedName;
    std::string type;
    bool meteredByType = false;
    const bool vpnByName =
        std::any_of(kVpnPrefixes.begin(), kVpnPrefixes.end(), [&](const char* p) { return interface.starts_with(p); });
    if (vpnByName || (match && match->isVpn)) {
        derivedName = "VPN (" + interface + ")";
        type = "IPSec";
    } else if (match) {
        const std::string display = match->displayName.empty() ? interface : match->displayName;
        if (containsAny(text::lowercased(display), kTetheringWords)) {
            // Tested before Wi-Fi, so a display name such as "iPhone USB" gives this type and the
            // metered flag even when an SSID is known.
            type = "Wired or Bluetooth";
            derivedName = display;
            meteredByType = true;
        } else if (!match->isWifi && !ssid) {
            // Needs both signs to be missing: a known SSID makes the network Wi-Fi even if the
            // interface is not flagged as such.
            type = "Wired or Bluetooth";
            derivedName = display;
        } else {
            type = "WiFi";
            derivedName = ssid.value_or(display);
        }
    } else if (ssid) {
        type = "WiFi";
        derivedName = *ssid;
    } else {
        type = "Unknown type";
        // Without any interface there is no network to name, and an empty name makes no profile.
        if (!interface.empty()) derivedName = "Network (" + interface + ")";
    }

    NetworkReport report;
    // The SSID wins over the derived name in each branch, VPN included: utun3 with SSID "Cafe" is
    // named "Cafe" but keeps the type "IPSec".
    report.name = ssid.value_or(derivedName);
    report.typeDescription = type;
    // One sign is enough. A network named "Pixel 7" is metered by its name even when the
    // platform's own state says otherwise.
    report.isMetered = meteredByType || containsAny(text::lowercased(report.name), kMeteredNameWords) ||
                       facts.metered == netmon::MeteredState::yes || facts.metered == netmon::MeteredState::guessYes;
    // Type "WiFi", name "Cafe" and service "ABCDEF12-3456" give "WiFi::Cafe::ABCDEF12". A shorter
    // service is used whole, and an empty one leaves the key ending in "::".
    report.key = type + "::" + report.name + "::" + service.substr(0, 8);
    return report;
}

}  // namespace quorvel::engines
