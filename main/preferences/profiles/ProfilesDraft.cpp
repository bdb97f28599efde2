/*
 * Holds the edited copies of the profiles and works out what Apply writes back. The selection is
 * an id rather than a pointer, so it survives changes to the vector and a reload. Two id sets
 * record history: `loaded_` says which profiles came from the store, and `usageReset_` whose
 * counters were reset here. `merged` depends on both to tell a removal from an addition and to
 * choose whose usage counts, so `load` has to run before editing starts and again after an Apply.
 */
#include "main/preferences/profiles/ProfilesDraft.h"

#include <algorithm>

#include "main/core/TextCompare.h"
#include "main/preferences/profiles/LimitText.h"
#include "shared/ExecutableIdentity.h"

namespace quorvel::preferences {

void ProfilesDraft::load(const std::vector<TrafficProfile>& storeProfiles, ProfileSwitchMode mode,
                         Uuid activeProfileID) {
    // The drafts are replaced first, because the id set and the selection check below both read
    // them.
    drafts_ = storeProfiles;
    mode_ = mode;
    loaded_.clear();
    for (const auto& p : drafts_) loaded_.insert(p.id);
    // Resets belong to the drafts just discarded. A leftover id would make the next `merged`
    // overwrite the store's running counters.
    usageReset_.clear();
    if (!selected_ || !find(*selected_)) selected_ = activeProfileID;
}

// The pointer leads into `drafts_` and holds only until a profile is added or removed or the
// drafts are loaded again.
const TrafficProfile* ProfilesDraft::find(Uuid id) const {
    const auto it = std::find_if(drafts_.begin(), drafts_.end(), [&](const TrafficProfile& p) { return p.id == id; });
    return it == drafts_.end() ? nullptr : &*it;
}

// Casting const away is sound here: this method is not const, so the drafts it reaches are
// modifiable.
TrafficProfile* ProfilesDraft::findMutable(Uuid id) { return const_cast<TrafficProfile*>(find(id)); }

const TrafficProfile* ProfilesDraft::selected() const { return selected_ ? find(*selected_) : nullptr; }

TrafficProfile* ProfilesDraft::selectedMutable() { return selected_ ? findMutable(*selected_) : nullptr; }

bool ProfilesDraft::select(Uuid id) {
    if (!find(id)) return false;
    selected_ = id;
    return true;
}

std::vector<ProfilesDraft::SidebarRow> ProfilesDraft::sidebarRows() const {
    std::vector<SidebarRow> rows;
    const auto def = std::find_if(drafts_.begin(), drafts_.end(),
                                  [](const TrafficProfile& p) { return p.origin == ProfileOrigin::defaultProfile; });
    if (def != drafts_.end()) rows.push_back({SidebarRow::Kind::profile, {}, def->id});
    // The title is pushed on the first match, so a section without profiles leaves no title
    // behind. Drafts in the order default D, user-created U, automatic A give D, "Automatically
    // created", A, "User created", U.
    const auto section = [&](ProfileOrigin origin, const char* title) {
        bool first = true;
        for (const auto& p : drafts_) {
            if (p.origin != origin) continue;
            if (first) rows.push_back({SidebarRow::Kind::header, title, {}});
            first = false;
            rows.push_back({SidebarRow::Kind::profile, {}, p.id});
        }
    };
    section(ProfileOrigin::automatic, "Automatically created");
    section(ProfileOrigin::userCreated, "User created");
    return rows;
}

// A user-created profile described as "Manual" reads "Manual, Active" while its id is the active
// one, and "Manual, Inactive" otherwise.
std::string ProfilesDraft::subtitle(const TrafficProfile& profile, Uuid activeProfileID) {
    if (profile.origin == ProfileOrigin::defaultProfile) return profile.networkTypeDescription;
    return profile.networkTypeDescription + ", " + (profile.id == activeProfileID ? "Active" : "Inactive");
}

bool ProfilesDraft::canRemoveSelected(Uuid activeProfileID) const {
    const TrafficProfile* p = selected();
    return p && p->origin != ProfileOrigin::defaultProfile && p->id != activeProfileID;
}

bool ProfilesDraft::canRenameSelected() const {
    const TrafficProfile* p = selected();
    return p && p->origin != ProfileOrigin::defaultProfile;
}

ProfilesDraft::AddResult ProfilesDraft::addProfile(std::string_view typedName,
                                                   const std::set<std::string>& defaultWhitelist, Uuid id,
                                                   Date now) {
    // Trimming comes before both checks, so " home " is compared as "home" and clashes with an
    // existing "Home". A refusal leaves drafts and selection untouched.
    std::string name = identity::trimmed(typedName);
    if (name.empty()) return AddResult::emptyName;
    const bool taken = std::any_of(drafts_.begin(), drafts_.end(),
                                   [&](const TrafficProfile& p) { return text::equalIgnoringCase(p.name, name); });
    if (taken) return AddResult::duplicateName;
    // The default profile's settings, under a new identity.
    TrafficProfile p = TrafficProfile::makeDefault(defaultWhitelist, now);
    p.id = id;
    p.name = std::move(name);
    p.origin = ProfileOrigin::userCreated;
    p.networkTypeDescription = "Manual";
    p.colorHex = std::string(kNewProfileColor);
    drafts_.push_back(std::move(p));
    // `p` has been moved from by now, so the selection takes the id from the parameter.
    selected_ = id;
    return AddResult::added;
}

bool ProfilesDraft::renameSelected(std::string_view typedName) {
    TrafficProfile* p = selectedMutable();
    if (!p || p->origin == ProfileOrigin::defaultProfile) return false;
    std::string name = identity::trimmed(typedName);
    if (name.empty()) return false;
    p->name = std::move(name);
    return true;
}

bool ProfilesDraft::duplicateSelected(Uuid id, Date now) {
    const TrafficProfile* source = selected();
    if (!source) return false;
    // A full copy is made before the vector grows, since `push_back` may move the drafts and leave
    // `source` dangling.
    TrafficProfile copy = *source;
    copy.id = id;
    copy.name = source->name + " Copy";
    copy.origin = ProfileOrigin::userCreated;
    copy.networkTypeDescription = "Manual";
    // The new id need not go into `usageReset_`: `merged` appends an unloaded draft whole,
    // counters included.
    copy.renewUsage(now);
    drafts_.push_back(std::move(copy));
    selected_ = id;
    return true;
}

bool ProfilesDraft::removeSelected(Uuid activeProfileID) {
    if (!canRemoveSelected(activeProfileID)) return false;
    // `loaded_` keeps this id on purpose. It is how `merged` later sees that the user removed the
    // profile and that the store did not just create it.
    const Uuid gone = *selected_;
    std::erase_if(drafts_, [&](const TrafficProfile& p) { return p.id == gone; });
    usageReset_.erase(gone);
    selected_ = drafts_.empty() ? std::nullopt : std::optional<Uuid>(drafts_.front().id);
    return true;
}

bool ProfilesDraft::setSwitchMode(int index) {
    const auto& modes = allCases<ProfileSwitchMode>();
    // A combo box reports -1 when nothing is chosen, so negative indexes are turned away before
    // the conversion to an unsigned type.
    if (index < 0 || static_cast<std::size_t>(index) >= modes.size()) return false;
    mode_ = modes[static_cast<std::size_t>(index)];
    return true;
}

// Walks the store's list first, then appends what is new here. Suppose A and B were loaded, the
// user removed B and added C, and the store meanwhile created D. The store's A, B, D then become
// A, D, C.
std::vector<TrafficProfile> ProfilesDraft::merged(const std::vector<TrafficProfile>& storeNow) const {
    std::vector<TrafficProfile> out;
    out.reserve(storeNow.size() + drafts_.size());
    std::set<Uuid> inStore;
    for (const auto& current : storeNow) {
        inStore.insert(current.id);
        const TrafficProfile* draft = find(current.id);
        if (!draft) {
            // Loaded and no longer a draft: the user removed it. Never loaded: the store made it
            // while the page was open (a newly joined network), so it stays.
            if (!loaded_.contains(current.id)) out.push_back(current);
            continue;
        }
        // Starting from the store's copy means that a field not assigned below keeps its live
        // value. A new setting that the user can edit has to be added to this list, or Apply will
        // ignore the edit.
        TrafficProfile p = current;
        p.name = draft->name;
        p.allowedAppIDs = draft->allowedAppIDs;
        p.blockedAppIDs = draft->blockedAppIDs;
        p.manuallyAddedAppIDs = draft->manuallyAddedAppIDs;
        p.monitorTraffic = draft->monitorTraffic;
        p.limitValue = draft->limitValue;
        p.limitUnit = draft->limitUnit;
        p.renewalPeriod = draft->renewalPeriod;
        p.warningRatio = draft->warningRatio;
        p.showInSelectionMenu = draft->showInSelectionMenu;
        p.colorHex = draft->colorHex;
        // The five fields are taken together so that the usage, its start date and the warning and
        // lockdown flags describe the same period.
        if (usageReset_.contains(p.id)) {
            p.usedBytes = draft->usedBytes;
            p.lastResetDate = draft->lastResetDate;
            p.warningNotified = draft->warningNotified;
            p.lockdownActive = draft->lockdownActive;
            p.lockdownOverridden = draft->lockdownOverridden;
        }
        out.push_back(std::move(p));
    }
    // New in this draft (added or duplicated); a loaded profile the store has since dropped is
    // not brought back.
    for (const auto& draft : drafts_) {
        if (!inStore.contains(draft.id) && !loaded_.contains(draft.id)) out.push_back(draft);
    }
    return out;
}

// ---- Monitoring settings ---------------------------------------------------------------------

void ProfilesDraft::setMonitorTraffic(bool on) {
    if (auto* p = selectedMutable()) p->monitorTraffic = on;
}

void ProfilesDraft::setShowInSelectionMenu(bool on) {
    if (auto* p = selectedMutable()) p->showInSelectionMenu = on;
}

// Text that is no positive number, such as "abc", keeps the last good limit while typing goes on.
// The result tells whether the limit was set.
bool ProfilesDraft::limitTextEdited(std::string_view text) {
    auto* p = selectedMutable();
    const auto value = LimitText::live(text);
    if (!p || !value) return false;
    p->limitValue = *value;
    return true;
}

void ProfilesDraft::limitEditingEnded(std::string_view text) {
    // Unlike the check while typing, this replaces the limit whatever the text is: "abc" ends as
    // 1.0.
    if (auto* p = selectedMutable()) p->limitValue = LimitText::end(text);
}

bool ProfilesDraft::setLimitUnit(int index) {
    const auto& units = allCases<DataLimitUnit>();
    auto* p = selectedMutable();
    if (!p || index < 0 || static_cast<std::size_t>(index) >= units.size()) return false;
    // The number is not converted, so a limit of 5 MB becomes 5 GB.
    p->limitUnit = units[static_cast<std::size_t>(index)];
    return true;
}

bool ProfilesDraft::setRenewalPeriod(int index) {
    const auto& periods = allCases<RenewalPeriod>();
    auto* p = selectedMutable();
    if (!p || index < 0 || static_cast<std::size_t>(index) >= periods.size()) return false;
    p->renewalPeriod = periods[static_cast<std::size_t>(index)];
    return true;
}

void ProfilesDraft::resetUsage(Date now) {
    auto* p = selectedMutable();
    if (!p) return;
    p->renewUsage(now);
    // Without this mark `merged` would keep the store's counters and the reset would be lost on
    // Apply.
    usageReset_.insert(p->id);
}

void ProfilesDraft::setWarningRatio(double ratio) {
    // A ratio of 0.05 is stored as 0.1 and one of 1.3 as 1.0.
    if (auto* p = selectedMutable()) p->warningRatio = std::clamp(ratio, 0.1, 1.0);
}

void ProfilesDraft::setColor(RgbColor color) {
    if (auto* p = selectedMutable()) p->colorHex = color.hexString();
}

// ---- Application sets ------------------------------------------------------------------------

void ProfilesDraft::setAppAllowed(const std::string& appID, bool allowed) {
    auto* p = selectedMutable();
    if (!p) return;
    // Each branch changes both sets, so an application is never left both allowed and blocked.
    // Whether it was added by hand is a separate matter and stays as it is.
    if (allowed) {
        p->allowedAppIDs.insert(appID);
        p->blockedAppIDs.erase(appID);
    } else {
        p->allowedAppIDs.erase(appID);
        p->blockedAppIDs.insert(appID);
    }
}

// Returns true once the profile is found, even when every application was hidden and nothing
// changed.
bool ProfilesDraft::addApps(Uuid profileID, const std::vector<CoalescedAppInfo>& apps) {
    TrafficProfile* p = findMutable(profileID);
    if (!p) return false;
    for (const auto& app : apps) {
        if (app.isHidden) continue;
        p->manuallyAddedAppIDs.insert(app.id);
        p->allowedAppIDs.insert(app.id);
        // An application blocked earlier must leave that set, or it would be in both.
        p->blockedAppIDs.erase(app.id);
    }
    return true;
}

void ProfilesDraft::removeApp(const std::string& appID) {
    auto* p = selectedMutable();
    if (!p) return;
    p->allowedAppIDs.erase(appID);
    p->blockedAppIDs.erase(appID);
    p->manuallyAddedAppIDs.erase(appID);
}

}  // namespace quorvel::preferences
