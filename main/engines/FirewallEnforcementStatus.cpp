#include "main/engines/FirewallEnforcementStatus.h"

namespace quorvel::engines {

std::string FirewallEnforcementStatus::label() const {
    switch (kind_) {
        case Kind::error: return "Error: " + message_;
        case Kind::monitoringOnly: return "Monitor Only (Click Authorize to enable Network Filter)";
        case Kind::activeHelperDaemon: return "Active (0ms Native Network Filter)";
        case Kind::needsHelperUpgrade: return "Extension Approval Pending (Allow in the Authentication Dialog)";
    }
    return {};
}

}  // namespace quorvel::engines
