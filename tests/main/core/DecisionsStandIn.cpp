// Temporary: stands in for the filtering switch and the allow decision until their own
// definitions arrive in the core library; remove this file then. Weak, so a real definition
// linked in wins.
#include <algorithm>

#include "main/core/QuorvelStore.h"

namespace quorvel {

__attribute__((weak)) void QuorvelStore::setFilteringEnabled(bool enabled, bool, bool) {
    if (enabled && !isFilteringEnabled) {
        for (auto& [id, entry] : apps) entry.sessionBytes = entry.loopbackSessionBytes = 0;
    }
    isFilteringEnabled = enabled;
    save();
    notifyStateChanged();
}

__attribute__((weak)) bool QuorvelStore::isAppAllowed(const std::string& appID, const TrafficProfile* profile) const {
    if (const auto it = apps.find(appID); it != apps.end() && !it->second.allowBlocking) return true;
    const TrafficProfile& p = profile ? *profile : activeProfile();
    if (!profile && p.lockdownActive && !p.lockdownOverridden) return false;
    if (p.allowedAppIDs.count(appID)) return true;
    if (p.blockedAppIDs.count(appID)) return false;
    return coalescing.defaultWhitelist().count(appID) > 0;
}

}  // namespace quorvel
