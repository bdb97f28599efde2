/*
 * Sorts one peer host into a socket summary: loopback is tested first, then the local network, and
 * only other non-empty hosts are kept by text.
 */
#include "main/engines/TrafficSample.h"

#include "shared/LocalHosts.h"

namespace quorvel::engines {

void SocketSummary::addPeer(std::string_view host) {
    if (hosts::isLoopbackHost(host)) {
        hasLoopback = true;
    } else if (hosts::isLocalLANHost(host)) {
        hasLocal = true;
    } else if (!host.empty()) {
        remoteIPs.emplace(host);
        hasExternal = true;
    }
}

}  // namespace quorvel::engines
