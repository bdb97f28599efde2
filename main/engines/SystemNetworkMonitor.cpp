/*
 * Wires three sources on the same bus address, the store adapter and the work queue into one
 * network monitor.
 */
#include "main/engines/SystemNetworkMonitor.h"

namespace quorvel::engines {

SystemNetworkMonitor::SystemNetworkMonitor(dispatch::Queue& main, QuorvelStore& store, const std::string& busAddress)
    : facts_(busAddress),
      changes_(busAddress),
      session_(busAddress),
      access_(store),
      monitor_({main, work_, facts_, changes_, session_, access_}) {}

}  // namespace quorvel::engines
