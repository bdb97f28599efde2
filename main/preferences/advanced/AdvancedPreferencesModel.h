#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/core/AppEntry.h"
#include "main/core/AppSettings.h"
#include "main/engines/AlertPresenter.h"
#include "main/preferences/advanced/FilterServiceControl.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::preferences {

/// What the Advanced pane needs besides the store and the controller. Either may be left empty.
struct AdvancedPaneServices {
    std::function<void()> openHelp;
    /// Lets the user choose files and calls back with their paths, once and only when the user
    /// confirmed. Empty: the pane shows a file dialog of its own.
    std::function<void(std::function<void(std::vector<std::string> paths)> chosen)> chooseFiles;
};

/// The filter service's line of the pane and which of its buttons shows.
struct FilterServiceView {
    std::string statusText;
    bool authorizeVisible = true;
    std::string authorizeTitle;
    bool uninstallVisible = false;

    friend bool operator==(const FilterServiceView&, const FilterServiceView&) = default;
};

/// `canActivate`: this program may switch the service on; a copy that may not gets no button that
/// could only fail.
FilterServiceView presentFilterService(const engines::FirewallEnforcementStatus& status, bool canActivate = true);

/// The four loopback and session switches, as stored or as the checkboxes stand.
struct LoopbackSwitches {
    bool treatLocalAsLoopback = false;
    bool blockLoopbackTraffic = false;
    bool showLoopbackTraffic = false;
    bool suspendOnUserSessionSwitch = false;

    friend bool operator==(const LoopbackSwitches&, const LoopbackSwitches&) = default;
};

/// Everything the Advanced pane shows.
struct AdvancedPaneView {
    LoopbackSwitches switches;
    /// The list and its two buttons; the rows show either way.
    bool whitelistEnabled = false;
    std::vector<std::string> whitelistRows;
    FilterServiceView filterService;
};

/// A loopback list row: the application's name, two blanks and its identifier in parentheses.
/// An identifier the store never saw is named by its file name without the extension.
std::string whitelistRowText(const std::string& appID, const std::map<std::string, AppEntry>& apps);
/// `list` with each of `ids` appended that it does not hold yet (exact text).
std::vector<std::string> whitelistAdding(std::vector<std::string> list, const std::vector<std::string>& ids);
/// `list` without any copy of `id`, the others in their order.
std::vector<std::string> whitelistRemoving(std::vector<std::string> list, const std::string& id);

/// The confirmation before every usage counter is cleared.
engines::Alert clearStatisticsAlert();

/// The Advanced pane's actions: each change goes to the store at once. Main queue only.
class AdvancedPreferencesModel {
public:
    /// The store, the controller and the alert presenter must outlive the model.
    AdvancedPreferencesModel(QuorvelStore& store, FilterServiceControl& filterService,
                             engines::AlertPresenter& alerts);

    /// Called when the pane must show the store again (after a request to the controller ends).
    std::function<void()> onReloadNeeded;

    /// Re-reads the store, asks the controller to re-check the service, and returns what to show
    /// (the service's status as known before that re-check ends).
    AdvancedPaneView reload();

    /// Writes all four switches at once, from the checkboxes as they stand.
    void applySwitches(const LoopbackSwitches& switches);
    /// Adds the applications of the chosen files to the loopback list.
    void addToWhitelist(const std::vector<std::string>& paths);
    /// Removes the identifier on `row` of the list as last shown; a row outside it does nothing.
    void removeWhitelistRow(int row);
    /// Asks first; clears every usage counter only when the user confirms.
    void clearStatistics();
    void authorizeFilterService();
    void uninstallFilterService();

private:
    FilterServiceControl::Completion reloadWhenDone();

    QuorvelStore& store_;
    FilterServiceControl& filterService_;
    engines::AlertPresenter& alerts_;
    std::vector<std::string> whitelistIDs_;
    /// Held weakly by the controller's completions, which do nothing once the model is gone.
    std::shared_ptr<AdvancedPreferencesModel*> self_;
};

}  // namespace quorvel::preferences
