#include <algorithm>
#include <variant>

#include "main/core/QuorvelStore.h"
#include "main/core/TextCompare.h"
#include "shared/ExecutableIdentity.h"

namespace quorvel {

namespace {

TrafficProfile makeAutomaticProfile(std::string name, std::string typeDescription,
                                    const std::set<std::string>& whitelist, Date now) {
    TrafficProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.origin = ProfileOrigin::automatic;
    p.networkTypeDescription = std::move(typeDescription);
    p.allowedAppIDs = whitelist;
    p.monitorTraffic = false;
    p.limitValue = 1.0;
    p.limitUnit = DataLimitUnit::gb;
    p.renewalPeriod = RenewalPeriod::monthly;
    p.warningRatio = 0.8;
    p.showInSelectionMenu = true;
    p.colorHex = "#2F80ED";
    p.usedBytes = 0;
    p.lastResetDate = now;
    return p;
}

bool isOverLimit(const TrafficProfile& p) { return p.monitorTraffic && p.usedBytes >= p.limitBytes(); }

bool isWindowActive(const SchedulerButtonState& state) {
    return std::holds_alternative<SchedulerButtonState::Active>(state.value);
}

}  // namespace

void QuorvelStore::handleNetworkChange(const std::string& name, const std::string& typeDescription,
                                       const std::string& key, bool isMetered) {
    // Wi-Fi names are chosen by whoever runs the access point; they end up in profile names and
    // in the state file's keys, which must stay valid text.
    std::string cleanName = identity::validUtf8(name);
    std::string cleanType = identity::validUtf8(typeDescription);
    std::string cleanKey = identity::validUtf8(key);

    const bool keyChanged = cleanKey != currentNetworkKey;
    const bool firstReport = !networkReported_;
    networkReported_ = true;
    currentNetworkName = cleanName;
    currentNetworkType = cleanType;
    currentNetworkKey = cleanKey;
    isCurrentNetworkMetered = isMetered;

    if (settings.profileSwitchMode == ProfileSwitchMode::automatic && !cleanName.empty()) {
        const bool known = std::any_of(profiles.begin(), profiles.end(), [&](const TrafficProfile& p) {
            return text::equalIgnoringCase(p.name, cleanName);
        });
        if (!known) {
            profiles.push_back(makeAutomaticProfile(cleanName, cleanType, coalescing.defaultWhitelist(), now()));
        }
    }
    activeProfileID = resolveActiveProfileID();

    if (keyChanged) {
        // An override was granted for the network the user was on; a new network starts strict.
        // The first report after a start only replaces the initial key: on the network the
        // override was granted on, that is no change of network.
        const bool sameNetworkAsBefore = firstReport && cleanKey == settings.lockdownOverrideNetworkKey;
        if (!sameNetworkAsBefore) {
            settings.lockdownOverrideNetworkKey.clear();
            for (auto& p : profiles) {
                if (p.id != activeProfileID) continue;
                if (isOverLimit(p)) {
                    p.lockdownActive = true;
                    p.lockdownOverridden = false;
                }
                break;
            }
        }
        if (!isWindowActive(schedulerState)) {
            if (const auto remembered = settings.rememberedNetworkStates.find(cleanKey);
                remembered != settings.rememberedNetworkStates.end()) {
                const bool state = remembered->second;
                if (state != isFilteringEnabled) {
                    setFilteringEnabled(state, false, false);
                    notifications_->notifyAutoSwitch(state, cleanName);
                }
            } else if (isMetered && !isFilteringEnabled) {
                setFilteringEnabled(true, false, false);
                notifications_->notifyAutoSwitch(true, cleanName);
            }
        }
    }
    // Also when nothing changed: this regular report is what carries the counters to the file.
    save();
    notifyStateChanged();
}

void QuorvelStore::applySchedulerState(const SchedulerButtonState& state,
                                       const std::optional<ScheduledActivation>& activeSlot) {
    const SchedulerButtonState old = schedulerState;
    schedulerState = state;
    if (activeSlot && !settings.schedulerSuspended) {
        schedulerOverrideProfileID = activeSlot->profileID;
        activeProfileID = resolveActiveProfileID();
        if (!isFilteringEnabled) {
            setFilteringEnabled(true, false, false);
            const std::string profileName = activeProfile().name;
            notifications_->notifyScheduledActivation(profileName);
        }
    } else if (schedulerOverrideProfileID) {
        schedulerOverrideProfileID.reset();
        activeProfileID = resolveActiveProfileID();
    }
    if (!(schedulerState == old)) notifyStateChanged();
}

void QuorvelStore::setSessionSuspended(bool suspended) {
    isSessionSuspended = suspended;
    notifyStateChanged();
}

void QuorvelStore::updateSettings(const std::function<void(AppSettings&)>& change) {
    change(settings);
    activeProfileID = resolveActiveProfileID();
    save();
    notifyStateChanged();
}

void QuorvelStore::updateProfiles(std::vector<TrafficProfile> newProfiles, ProfileSwitchMode switchMode) {
    if (newProfiles.empty()) {
        // Every reader relies on a default profile being there. An empty list is a caller's fault:
        // the list stays as it was, and the rest of the edit (the switch mode) still applies, as if
        // the list had been left unchanged.
        env_.log("refused to replace the profiles with an empty list");
        newProfiles = profiles;
    }
    const bool hasDefault = std::any_of(newProfiles.begin(), newProfiles.end(), [](const TrafficProfile& p) {
        return p.origin == ProfileOrigin::defaultProfile;
    });
    if (!hasDefault) {
        // The same repair loading makes; a profile that still carries the default's identifier is
        // that profile, so it becomes the default again rather than a duplicate.
        const TrafficProfile current = defaultProfile();
        const auto same = std::find_if(newProfiles.begin(), newProfiles.end(),
                                       [&](const TrafficProfile& p) { return p.id == current.id; });
        if (same != newProfiles.end()) same->origin = ProfileOrigin::defaultProfile;
        else newProfiles.insert(newProfiles.begin(), current);
    }
    profiles = std::move(newProfiles);

    for (auto& p : profiles) {
        if (!isOverLimit(p)) {
            p.lockdownActive = false;
            p.lockdownOverridden = false;
            if (p.usedBytes < p.warningBytes()) p.warningNotified = false;
        } else if (!p.lockdownOverridden) {
            p.lockdownActive = true;
        }
    }
    settings.profileSwitchMode = switchMode;
    activeProfileID = resolveActiveProfileID();
    save();
    notifyStateChanged();
}

void QuorvelStore::selectManualProfile(Uuid id) {
    settings.manualSelectedProfileID = id;
    activeProfileID = resolveActiveProfileID();
    save();
    notifyStateChanged();
}

bool QuorvelStore::selectProfileByName(const std::string& name) {
    const auto match = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const TrafficProfile& p) { return text::equalIgnoringCase(p.name, name); });
    if (match == profiles.end()) return false;
    settings.profileSwitchMode = ProfileSwitchMode::manual;
    settings.manualSelectedProfileID = match->id;
    // Set directly, not resolved: a script's choice shows even while a schedule window rules,
    // until the next resolution.
    activeProfileID = match->id;
    save();
    notifyStateChanged();
    return true;
}

void QuorvelStore::updateSchedules(std::vector<ScheduledActivation> list, bool enabled) {
    schedules = std::move(list);
    settings.schedulerEnabled = enabled;
    save();
    scheduler_->evaluateNow();
    notifyStateChanged();
}

}  // namespace quorvel
