#include "main/preferences/profiles/ProfileAppList.h"

#include <algorithm>
#include <set>

#include "main/core/TextCompare.h"

namespace quorvel::preferences {

std::vector<AppEntry> profileAppEntries(const std::map<std::string, AppEntry>& storeApps,
                                        const TrafficProfile& profile, const ResolveApp& resolve, Date now) {
    std::set<std::string> ids;
    for (const auto& [id, entry] : storeApps) ids.insert(id);
    ids.insert(profile.allowedAppIDs.begin(), profile.allowedAppIDs.end());
    ids.insert(profile.blockedAppIDs.begin(), profile.blockedAppIDs.end());
    ids.insert(profile.manuallyAddedAppIDs.begin(), profile.manuallyAddedAppIDs.end());

    std::vector<std::pair<std::string, AppEntry>> keyed;
    keyed.reserve(ids.size());
    for (const auto& id : ids) {
        if (const auto known = storeApps.find(id); known != storeApps.end()) {
            if (known->second.isHidden) continue;
            keyed.emplace_back(text::localizedSortKey(known->second.name), known->second);
            continue;
        }
        // Named only by the profile: shown as the grouping rules describe it, whatever they say
        // about hiding, so the user can still see and remove it. The row keeps the identifier the
        // profile holds, even where the rules would now group the path differently: the row's
        // check box and remove button act on that identifier.
        const CoalescedAppInfo info = resolve(id);
        AppEntry entry;
        entry.id = id;
        entry.name = info.name;
        entry.path = info.path;
        entry.isGroup = info.isGroup;
        entry.iconPath = info.iconPath;
        entry.allowBlocking = info.allowBlocking;
        entry.isHidden = info.isHidden;
        entry.manuallyAdded = profile.manuallyAddedAppIDs.contains(id);
        entry.lastActivityDate = now;
        keyed.emplace_back(text::localizedSortKey(entry.name), std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<AppEntry> rows;
    rows.reserve(keyed.size());
    for (auto& [key, entry] : keyed) rows.push_back(std::move(entry));
    return rows;
}

}  // namespace quorvel::preferences
