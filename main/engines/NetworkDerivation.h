#pragma once

#include <string>

#include "platform/netmon/NetworkFacts.h"

namespace quorvel::engines {

/// The network as the store is told about it.
struct NetworkReport {
    std::string name;
    std::string typeDescription;  // "IPSec", "Wired or Bluetooth", "WiFi" or "Unknown type"
    std::string key;              // type "::" name "::" the first 8 characters of the service
    bool isMetered = false;
    bool operator==(const NetworkReport&) const = default;
};

/// Names, types and keys the network the facts describe. Without a primary interface the machine's
/// first interface other than loopback and an empty service stand in, so a machine off every
/// network still gets one stable key, named after what it has (its Wi-Fi or its Ethernet). A
/// machine with no interface but loopback gets an empty name.
NetworkReport deriveNetwork(const netmon::NetworkFacts& facts);

}  // namespace quorvel::engines
