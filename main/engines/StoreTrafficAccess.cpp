/*
 * Reduces the store's settings, app table and process lookup to the few fields the traffic engine
 * asks for.
 */
#include "main/engines/StoreTrafficAccess.h"

namespace quorvel::engines {

TrafficStoreAccess::Settings StoreTrafficAccess::settings() const {
    const AppSettings& s = store_.settings;
    return Settings{s.treatLocalAsLoopback, s.blockLoopbackTraffic, s.loopbackWhitelistAppIDs};
}

std::vector<TrafficStoreAccess::AppFlags> StoreTrafficAccess::apps() const {
    std::vector<AppFlags> flags;
    flags.reserve(store_.apps.size());
    // Hidden apps are listed too, with their flag set, because the engine's check for blockable
    // apps skips them itself.
    for (const auto& [id, entry] : store_.apps) flags.push_back(AppFlags{id, entry.isHidden, entry.allowBlocking});
    return flags;
}

TrafficStoreAccess::AppIdentity StoreTrafficAccess::resolve(const std::string& executablePath,
                                                            const std::string& processName) const {
    // The engine passes the id found here on to isAppAllowed and looks it up in the loopback
    // whitelist.
    const CoalescedAppInfo& info = store_.resolveProcess(executablePath, processName);
    return AppIdentity{info.id, info.allowBlocking};
}

}  // namespace quorvel::engines
