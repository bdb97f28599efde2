/*
 * Holds the logic of the Advanced page without any widgets. Free functions turn the filter
 * service's status and the whitelist into texts and edited lists, and the model applies them to
 * the store. A reload gathers the whole view and remembers the whitelist's identifiers, which a
 * later removal by row number looks up. Changes to the switches or the whitelist go to the store
 * first and then ask for a reload through onReloadNeeded; requests to the filter service ask for
 * it when they complete.
 */
#include "main/preferences/advanced/AdvancedPreferencesModel.h"

#include <algorithm>

#include "main/core/CoalescedAppInfo.h"
#include "main/core/QuorvelStore.h"
#include "shared/PathComponents.h"

namespace quorvel::preferences {

FilterServiceView presentFilterService(const engines::FirewallEnforcementStatus& status, bool canActivate) {
    using Kind = engines::FirewallEnforcementStatus::Kind;
    const bool active = status.kind() == Kind::activeHelperDaemon;
    // A copy that may not activate the service never offers to authorize it, but can still
    // uninstall one that runs. The status text then says Monitor Only even for an active service.
    if (!canActivate) {
        return {
            .statusText = active ? "Engine: Monitor Only (the filter service runs, but takes its rules only from "
                                   "Quorvel installed in /opt/Quorvel)"
                                 : "Engine: Monitor Only (only Quorvel installed in /opt/Quorvel can enable the "
                                   "filter service)",
            .authorizeVisible = false,
            .authorizeTitle = "Authorize Filter Service...",
            .uninstallVisible = active,
        };
    }
    // Authorize and uninstall exclude each other here. With needsHelperUpgrade, for example, the
    // first button shows as "Retry Filter Service..." and the uninstall button stays hidden.
    return {
        .statusText = "Engine: " + status.label(),
        .authorizeVisible = !active,
        .authorizeTitle =
            status.kind() == Kind::needsHelperUpgrade ? "Retry Filter Service..." : "Authorize Filter Service...",
        .uninstallVisible = active,
    };
}

// The store's own name wins, then the text after the group prefix, then the file name. An unknown
// "/usr/bin/proxy.sh", for example, gives "proxy  (/usr/bin/proxy.sh)".
std::string whitelistRowText(const std::string& appID, const std::map<std::string, AppEntry>& apps) {
    const auto known = apps.find(appID);
    std::string name;
    if (known != apps.end()) {
        name = known->second.name;
    } else if (appID.starts_with(kGroupIdentifierPrefix)) {
        name = appID.substr(kGroupIdentifierPrefix.size());  // a group is named, not a path
    } else {
        name = paths::deletingExtension(paths::lastComponent(appID));
    }
    return name + "  (" + appID + ")";
}

std::vector<std::string> whitelistAdding(std::vector<std::string> list, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        // Searches the list as it grows, so repeats within ids are dropped too: [a] with ids [b,
        // a, b] gives [a, b].
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
    return list;
}

std::vector<std::string> whitelistRemoving(std::vector<std::string> list, const std::string& id) {
    std::erase(list, id);
    return list;
}

engines::Alert clearStatisticsAlert() {
    return {
        .style = engines::Alert::Style::warning,
        .messageText = "Clear All Usage Statistics?",
        .informativeText = "This will reset Session, Today, Monthly, and 14-day traffic history as well as blocked "
                           "attempt counters to zero. Your firewall rules and profiles will not be affected.",
        .buttons = {"Clear Statistics", "Cancel"},
    };
}

// self_ holds a pointer to this model and is owned by the model alone, so its weak copies expire
// when the model is destroyed.
AdvancedPreferencesModel::AdvancedPreferencesModel(QuorvelStore& store, FilterServiceControl& filterService,
                                                   engines::AlertPresenter& alerts)
    : store_(store),
      filterService_(filterService),
      alerts_(alerts),
      self_(std::make_shared<AdvancedPreferencesModel*>(this)) {}

AdvancedPaneView AdvancedPreferencesModel::reload() {
    const AppSettings& settings = store_.settings;
    AdvancedPaneView view;
    view.switches = {
        .treatLocalAsLoopback = settings.treatLocalAsLoopback,
        .blockLoopbackTraffic = settings.blockLoopbackTraffic,
        .showLoopbackTraffic = settings.showLoopbackTraffic,
        .suspendOnUserSessionSwitch = settings.suspendOnUserSessionSwitch,
    };
    // Kept in the order of the rows built below, so that a row number from the pane finds its
    // identifier in removeWhitelistRow. Building the rows from another list or order would make it
    // remove the wrong application.
    whitelistIDs_ = settings.loopbackWhitelistAppIDs;
    view.whitelistEnabled = settings.blockLoopbackTraffic;
    for (const auto& id : whitelistIDs_) view.whitelistRows.push_back(whitelistRowText(id, store_.apps));
    filterService_.checkInstalledHelper();
    view.filterService = presentFilterService(filterService_.status(), filterService_.canActivate());
    return view;
}

void AdvancedPreferencesModel::applySwitches(const LoopbackSwitches& switches) {
    // Sets the four switches inside one settings update and leaves the other settings, the
    // whitelist among them, as they are.
    store_.updateSettings([&switches](AppSettings& s) {
        s.treatLocalAsLoopback = switches.treatLocalAsLoopback;
        s.blockLoopbackTraffic = switches.blockLoopbackTraffic;
        s.showLoopbackTraffic = switches.showLoopbackTraffic;
        s.suspendOnUserSessionSwitch = switches.suspendOnUserSessionSwitch;
    });
    if (onReloadNeeded) onReloadNeeded();
}

void AdvancedPreferencesModel::addToWhitelist(const std::vector<std::string>& paths) {
    std::vector<std::string> ids;
    // The list stores resolved identifiers, not paths. Several paths may resolve to one
    // identifier, and whitelistAdding then keeps a single entry.
    for (const auto& path : paths) ids.push_back(store_.coalescing.resolve(path).id);
    store_.updateSettings(
        [&ids](AppSettings& s) { s.loopbackWhitelistAppIDs = whitelistAdding(s.loopbackWhitelistAppIDs, ids); });
    if (onReloadNeeded) onReloadNeeded();
}

void AdvancedPreferencesModel::removeWhitelistRow(int row) {
    // The test for a negative row must come first: cast to size_t, -1 would become a huge number
    // instead of staying below zero.
    if (row < 0 || static_cast<std::size_t>(row) >= whitelistIDs_.size()) return;
    // Copied out because the reload requested below replaces whitelistIDs_.
    const std::string id = whitelistIDs_[static_cast<std::size_t>(row)];
    store_.updateSettings(
        [&id](AppSettings& s) { s.loopbackWhitelistAppIDs = whitelistRemoving(s.loopbackWhitelistAppIDs, id); });
    if (onReloadNeeded) onReloadNeeded();
}

void AdvancedPreferencesModel::clearStatistics() {
    // 0 stands for the first button of clearStatisticsAlert, "Clear Statistics", so the order of
    // its buttons must not change without this test. No reload follows, as the pane's view holds
    // no counters.
    if (alerts_.runModal(clearStatisticsAlert()) == 0) store_.resetAllUsageStatistics();
}

void AdvancedPreferencesModel::authorizeFilterService() { filterService_.requestAuthorization(reloadWhenDone()); }

void AdvancedPreferencesModel::uninstallFilterService() { filterService_.uninstallHelper(reloadWhenDone()); }

// Passed to both service requests, which may finish after the pane has closed; hence the weak
// pointer instead of a captured this. Locking it keeps the small holder alive, not the model, so
// the completion has to run on the main queue like the rest of the model.
FilterServiceControl::Completion AdvancedPreferencesModel::reloadWhenDone() {
    // The outcome shows as the status the reload reads; the controller tells the user the rest.
    return [weak = std::weak_ptr(self_)](bool, std::optional<std::string>) {
        const auto self = weak.lock();
        if (self && (*self)->onReloadNeeded) (*self)->onReloadNeeded();
    };
}

}  // namespace quorvel::preferences
