/*
 * Checks how deriveNetwork turns raw facts about the machine's network into the name, type, key
 * and metered flag that the rest of the program works with. The helpers build facts for a machine
 * with a route and for one without, and a single table pairs each set of facts with the whole
 * report expected from it. The rows share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "main/engines/NetworkDerivation.h"
#include "tests/main/engines/NetworkFakes.h"

namespace quorvel::engines {

// GoogleTest calls this to show a report when a comparison fails. It stays outside the unnamed
// namespace because NetworkMonitorTest.cpp declares the same function and links to this
// definition.
void PrintTo(const NetworkReport& r, std::ostream* os) {
    *os << "{" << r.name << ", " << r.typeDescription << ", " << r.key << ", " << (r.isMetered ? "metered" : "-")
        << "}";
}

namespace {

using netmon::InterfaceFacts;
using netmon::MeteredState;
using netmon::NetworkFacts;

using test::kEthernet;
using test::kTun;
using test::kWifi;
// The third value is true for Wi-Fi interfaces and the fourth for tunnels. Both are false for the
// phone and Bluetooth links, so those are told apart from plain Ethernet by their labels or
// interface names.
const InterfaceFacts kWireGuard{"wg0", "wg0", false, true};
const InterfaceFacts kIphone{"eth1", "iPhone USB", false, false};
const InterfaceFacts kBluetooth{"bnep0", "Bluetooth PAN", false, false};
const InterfaceFacts kLoopback{"lo", "lo", false, false, true};
// ppp0 and en5 are not in this list, so the cases on them show what an interface name alone gives:
// ppp0 still counts as a VPN, while en5 gets an unknown type.
const std::vector<InterfaceFacts> kAll{kLoopback, kWifi, kEthernet, kTun, kWireGuard, kIphone, kBluetooth};
// Keys keep the first eight characters of this, 0d4b3c2a. A shorter service such as eth0 goes in
// whole.
constexpr const char* kUuid = "0d4b3c2a-7f61-4b8e-9a55-51c3a0e2b6d1";

// Facts for a machine whose route goes through the given interface. The list of interfaces stays
// the same whichever is chosen, so a case varies just what it names.
NetworkFacts on(const std::string& interface, std::optional<std::string> ssid = std::nullopt,
                MeteredState metered = MeteredState::unknown, std::string service = kUuid) {
    return NetworkFacts{interface, std::move(service), std::move(ssid), kAll, metered};
}

/// No route out: the machine lists its interfaces, and a service without an interface counts for
/// nothing.
NetworkFacts offline(std::vector<InterfaceFacts> interfaces) {
    // The service is filled in although there is no primary interface. The expected keys still end
    // in an empty part, as in WiFi::Wi-Fi::, which shows that it is ignored.
    return NetworkFacts{std::nullopt, kUuid, std::nullopt, std::move(interfaces), MeteredState::unknown};
}

TEST(NetworkDerivation, NamesTypesKeysAndMeteredFlags) {
    // A key is type, name and shortened service joined by two colons. A Wi-Fi name replaces the
    // interface's label, and it also turns the type of enp3s0 or en5 into WiFi, while tun0 stays
    // IPSec and the phone on eth1 stays wired.
    const struct {
        const char* what;
        NetworkFacts facts;
        // The last value is the metered flag. It is true when the system says yes or guesses yes,
        // for the phone and Bluetooth links, and for Wi-Fi names that contain hotspot, 5g or
        // mobile in upper or lower case. The test is for a substring, so Home 5GHz counts as
        // metered.
        NetworkReport expected;
    } cases[] = {
        {"Wi-Fi with a name", on("wlp2s0", "Home"), {"Home", "WiFi", "WiFi::Home::0d4b3c2a", false}},
        {"Wi-Fi interface not associated", on("wlp2s0"), {"Wi-Fi", "WiFi", "WiFi::Wi-Fi::0d4b3c2a", false}},
        {"wired", on("enp3s0"), {"Ethernet", "Wired or Bluetooth", "Wired or Bluetooth::Ethernet::0d4b3c2a", false}},
        {"wired while Wi-Fi is joined too", on("enp3s0", "Home"), {"Home", "WiFi", "WiFi::Home::0d4b3c2a", false}},
        {"tun without Wi-Fi", on("tun0"), {"VPN (tun0)", "IPSec", "IPSec::VPN (tun0)::0d4b3c2a", false}},
        {"WireGuard", on("wg0"), {"VPN (wg0)", "IPSec", "IPSec::VPN (wg0)::0d4b3c2a", false}},
        {"VPN over Wi-Fi keeps the Wi-Fi name", on("tun0", "Home"), {"Home", "IPSec", "IPSec::Home::0d4b3c2a", false}},
        {"ppp by its name alone", on("ppp0"), {"VPN (ppp0)", "IPSec", "IPSec::VPN (ppp0)::0d4b3c2a", false}},
        {"phone tethering",
         on("eth1"),
         {"iPhone USB", "Wired or Bluetooth", "Wired or Bluetooth::iPhone USB::0d4b3c2a", true}},
        {"tethering with a Wi-Fi name",
         on("eth1", "Home"),
         {"Home", "Wired or Bluetooth", "Wired or Bluetooth::Home::0d4b3c2a", true}},
        {"Bluetooth",
         on("bnep0"),
         {"Bluetooth PAN", "Wired or Bluetooth", "Wired or Bluetooth::Bluetooth PAN::0d4b3c2a", true}},
        {"hotspot by name",
         on("wlp2s0", "Pixel 7 Hotspot"),
         {"Pixel 7 Hotspot", "WiFi", "WiFi::Pixel 7 Hotspot::0d4b3c2a", true}},
        {"5G in the name", on("wlp2s0", "Office-5G"), {"Office-5G", "WiFi", "WiFi::Office-5G::0d4b3c2a", true}},
        {"5GHz counts as 5g", on("wlp2s0", "Home 5GHz"), {"Home 5GHz", "WiFi", "WiFi::Home 5GHz::0d4b3c2a", true}},
        {"mobile in the name", on("wlp2s0", "MobileNet"), {"MobileNet", "WiFi", "WiFi::MobileNet::0d4b3c2a", true}},
        {"metered: yes",
         on("enp3s0", std::nullopt, MeteredState::yes),
         {"Ethernet", "Wired or Bluetooth", "Wired or Bluetooth::Ethernet::0d4b3c2a", true}},
        {"metered: guessed yes",
         on("wlp2s0", "Home", MeteredState::guessYes),
         {"Home", "WiFi", "WiFi::Home::0d4b3c2a", true}},
        {"metered: no", on("wlp2s0", "Home", MeteredState::no), {"Home", "WiFi", "WiFi::Home::0d4b3c2a", false}},
        {"metered: guessed no",
         on("wlp2s0", "Home", MeteredState::guessNo),
         {"Home", "WiFi", "WiFi::Home::0d4b3c2a", false}},
        {"unknown interface",
         on("en5"),
         {"Network (en5)", "Unknown type", "Unknown type::Network (en5)::0d4b3c2a", false}},
        {"unknown interface with a Wi-Fi name", on("en5", "Home"), {"Home", "WiFi", "WiFi::Home::0d4b3c2a", false}},
        {"short service used whole",
         on("enp3s0", std::nullopt, MeteredState::unknown, "eth0"),
         {"Ethernet", "Wired or Bluetooth", "Wired or Bluetooth::Ethernet::eth0", false}},
        {"an empty Wi-Fi name is none",
         on("enp3s0", ""),
         {"Ethernet", "Wired or Bluetooth", "Wired or Bluetooth::Ethernet::0d4b3c2a", false}},
        // Off every network the machine's first interface other than loopback stands in.
        {"no network on a laptop", offline({kLoopback, kWifi, kEthernet}), {"Wi-Fi", "WiFi", "WiFi::Wi-Fi::", false}},
        {"no network on a desktop",
         offline({kLoopback, kEthernet, kWifi}),
         {"Ethernet", "Wired or Bluetooth", "Wired or Bluetooth::Ethernet::", false}},
        {"no interface but loopback", offline({kLoopback}), {"", "Unknown type", "Unknown type::::", false}},
        {"no network, interfaces unreadable",
         NetworkFacts{std::nullopt, kUuid, std::nullopt, std::nullopt, MeteredState::unknown},
         {"", "Unknown type", "Unknown type::::", false}},
        {"interfaces unreadable",
         NetworkFacts{"enp3s0", "", std::nullopt, std::nullopt, MeteredState::unknown},
         {"Network (enp3s0)", "Unknown type", "Unknown type::Network (enp3s0)::", false}},
    };
    // A failed row is reported by its description and the remaining rows still run.
    for (const auto& c : cases) {
        EXPECT_EQ(deriveNetwork(c.facts), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quorvel::engines
