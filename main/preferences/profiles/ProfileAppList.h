#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "main/core/AppEntry.h"
#include "main/core/CoalescedAppInfo.h"
#include "main/core/TrafficProfile.h"
#include "platform/dispatch/Date.h"

namespace quorvel::preferences {

/// The grouping rules' answer for an application identifier: a group's name and icon, or what an
/// executable path resolves to.
using ResolveApp = std::function<CoalescedAppInfo(const std::string& appID)>;

/// The rows of a profile's application list: every application the store knows (hidden ones
/// left out) and every identifier the profile names (entries made for those the store does not
/// know, by the grouping rules), sorted by name ignoring case, in the user's language.
std::vector<AppEntry> profileAppEntries(const std::map<std::string, AppEntry>& storeApps,
                                        const TrafficProfile& profile, const ResolveApp& resolve, Date now);

}  // namespace quorvel::preferences
