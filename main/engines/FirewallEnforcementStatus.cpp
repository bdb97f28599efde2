/*
 * Gives the user-facing text for each status; only an error includes its stored message.
 */
#include "main/engines/FirewallEnforcementStatus.h"

namespace quorvel::engines {

std::string FirewallEnforcementStatus::label() const {
    switch (kind_) {
        case Kind::error: return "Error: " + message_;
        case Kind::monitoringOnly: return "Monitor Only (click Authorize to enable the filter service)";
        case Kind::activeHelperDaemon: return "Active (the filter service runs)";
        case Kind::needsHelperUpgrade: return "Filter Service Approval Pending (approve it in the authentication dialog)";
    }
    // Reached only if kind_ holds no named case.
    return {};
}

}  // namespace quorvel::engines
