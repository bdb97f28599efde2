#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main/core/CoalescedAppInfo.h"
#include "main/core/OptionEnums.h"
#include "main/core/RgbColor.h"
#include "main/core/TrafficProfile.h"
#include "platform/dispatch/Date.h"
#include "shared/Uuid.h"

namespace quorvel::preferences {

/// The Profiles page's working copy of the store's profiles and switch mode. Every control edits
/// only this copy; Apply hands the result to the store and Revert (or selecting the page again)
/// loads the store's state afresh. Operations on "the selected profile" look it up by id and do
/// nothing when there is none.
class ProfilesDraft {
public:
    /// One line of the sidebar: a section title or a profile.
    struct SidebarRow {
        enum class Kind { header, profile };
        Kind kind;
        std::string title;  // header only
        Uuid id{};          // profile only
        friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
    };
    enum class AddResult { added, emptyName, duplicateName };

    static constexpr std::string_view kNewProfileColor = "#27AE60";

    /// Replaces the drafts with the store's profiles and mode. The selection stays when its
    /// profile is still there, else it moves to the active profile.
    void load(const std::vector<TrafficProfile>& storeProfiles, ProfileSwitchMode mode, Uuid activeProfileID);

    const std::vector<TrafficProfile>& profiles() const { return drafts_; }
    ProfileSwitchMode switchMode() const { return mode_; }
    std::optional<Uuid> selectedID() const { return selected_; }
    const TrafficProfile* selected() const;
    const TrafficProfile* find(Uuid id) const;
    /// Selects the profile with `id` when it is a draft; false otherwise.
    bool select(Uuid id);

    /// The default profile (no header), then "Automatically created" and "User created", each
    /// in draft order and only when not empty.
    std::vector<SidebarRow> sidebarRows() const;
    /// The line under a profile's name: its network description, and for any but the default
    /// ", Active" or ", Inactive".
    static std::string subtitle(const TrafficProfile& profile, Uuid activeProfileID);
    /// Neither the default nor the active profile may be removed.
    bool canRemoveSelected(Uuid activeProfileID) const;
    /// The default profile keeps its name.
    bool canRenameSelected() const;

    /// A new user profile named `typedName` (trimmed): refused when that is empty or equals an
    /// existing name ignoring case. Selected once added.
    AddResult addProfile(std::string_view typedName, const std::set<std::string>& defaultWhitelist, Uuid id,
                         Date now);
    /// Renames the selected profile to `typedName` trimmed; an empty name or the default profile
    /// change nothing. Equal names are allowed here.
    bool renameSelected(std::string_view typedName);
    /// A user-created copy of the selected profile (" Copy" appended, usage reset), selected.
    bool duplicateSelected(Uuid id, Date now);
    /// Removes the selected profile unless it is the default or the active one; the first
    /// remaining profile is selected next.
    bool removeSelected(Uuid activeProfileID);
    /// The mode at `index` of the mode list; an index outside it changes nothing.
    bool setSwitchMode(int index);

    // ---- The selected profile's monitoring settings --------------------------------------------

    void setMonitorTraffic(bool on);
    void setShowInSelectionMenu(bool on);
    /// While typing in the limit field: sets the limit when the text is a positive number.
    bool limitTextEdited(std::string_view text);
    /// When the limit field's edit ends: sets the limit from the text, 1.0 when it is no
    /// positive number.
    void limitEditingEnded(std::string_view text);
    /// Sets the unit at `index` (MB, GB) keeping the number; out of range changes nothing.
    bool setLimitUnit(int index);
    /// Sets the renewal period at `index`; out of range changes nothing.
    bool setRenewalPeriod(int index);
    /// Zero usage since `now`, warning and lockdown cleared: taken over by Apply.
    void resetUsage(Date now);
    /// Any ratio from 0.1 to 1.0.
    void setWarningRatio(double ratio);
    void setColor(RgbColor color);

    // ---- A profile's application sets ----------------------------------------------------------

    /// Checked: allowed (and not blocked); unchecked: blocked (and not allowed).
    void setAppAllowed(const std::string& appID, bool allowed);
    /// Adds the resolved applications to the profile with `profileID`, by id so that a chooser
    /// that finishes after the drafts were reloaded cannot edit another profile; hidden ones are
    /// skipped. Each becomes manually added and allowed. False when the profile is gone.
    bool addApps(Uuid profileID, const std::vector<CoalescedAppInfo>& apps);
    /// Takes the identifier out of all three sets of the selected profile.
    void removeApp(const std::string& appID);

    /// The list Apply writes: the store's profiles as they are now, in their order, with what the
    /// user edits taken from the drafts. Usage and lockdown stay the store's (it kept counting
    /// while the page was open) unless the user reset them here; profiles the store added since
    /// the drafts were loaded stay; profiles the user removed go; new ones are appended.
    std::vector<TrafficProfile> merged(const std::vector<TrafficProfile>& storeNow) const;

private:
    TrafficProfile* selectedMutable();
    TrafficProfile* findMutable(Uuid id);

    std::vector<TrafficProfile> drafts_;
    ProfileSwitchMode mode_ = ProfileSwitchMode::automatic;
    std::optional<Uuid> selected_;
    std::set<Uuid> loaded_;
    std::set<Uuid> usageReset_;
};

}  // namespace quorvel::preferences
