#include "main/core/QuorvelStore.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "main/core/Saturating.h"
#include "main/core/TextCompare.h"

namespace quorvel {

namespace {

// Matched as substrings of the lower-cased identifier: a crude but predictable test that needs no
// knowledge of what an application is.
constexpr std::array<std::string_view, 15> kFocusWords{"safari",   "webkit",   "chrome",  "firefox", "brave",
                                                       "arc",      "slack",    "discord", "telegram", "whatsapp",
                                                       "spotify",  "music",    "tv.app",  "steam",    "twitter"};
// Mail and messaging programs and the system's own services. Beside the words of the other system's
// programs stand those of the mail and chat clients of Linux desktops, by the names their groups,
// executables or install folders carry.
constexpr std::array<std::string_view, 23> kLowDataWords{
    "mail.app",  "messages.app", "quorvel.group.system", "thunderbird", "evolution", "geary",  "kmail",
    "kontact",   "claws-mail",   "sylpheed",             "balsa",       "mutt",      "signal", "telegram",
    "element",   "fractal",      "nheko",                "pidgin",      "gajim",     "dino",   "polari",
    "hexchat",   "konversation"};

template <std::size_t N>
bool containsAnyWord(const std::string& lowercased, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return lowercased.find(word) != std::string::npos; });
}

constexpr dispatch::Seconds kPresetCountdownInterval = 1.0;
constexpr dispatch::Seconds kFirewallPromptDelay = 0.15;

}  // namespace

bool QuorvelStore::isAppAllowed(const std::string& appID, const TrafficProfile* profile) const {
    if (const auto it = apps.find(appID); it != apps.end() && !it->second.allowBlocking) return true;

    const bool live = profile == nullptr;
    if (live) {
        switch (activePreset) {
            case QuickPresetMode::normal:
                break;
            case QuickPresetMode::deepWork:
                if (containsAnyWord(text::lowercased(appID), kFocusWords)) return false;
                break;
            case QuickPresetMode::ultraLowData:
                return containsAnyWord(text::lowercased(appID), kLowDataWords);
            case QuickPresetMode::blockAll:
                return false;
            case QuickPresetMode::allowAllBypass:
                return true;
        }
    }

    const TrafficProfile& p = live ? activeProfile() : *profile;
    if (live && p.lockdownActive && !p.lockdownOverridden) return false;
    if (p.allowedAppIDs.count(appID)) return true;
    if (p.blockedAppIDs.count(appID)) return false;
    return coalescing.defaultWhitelist().count(appID) > 0;
}

bool QuorvelStore::isLockdownActive() const {
    if (!isFilteringEnabled) return false;
    if (activePreset == QuickPresetMode::blockAll) return true;
    const TrafficProfile& p = activeProfile();
    return p.monitorTraffic && p.lockdownActive && !p.lockdownOverridden;
}

void QuorvelStore::activatePreset(QuickPresetMode mode) {
    presetTimer_.reset();
    activePreset = mode;

    // Minutes come from the settings file unchecked, so the end is computed in double seconds:
    // a huge value lies far in the future instead of wrapping, and zero or less ends at the first
    // countdown tick.
    const auto expiryAfterMinutes = [this](std::int64_t minutes) {
        return now().addingSeconds(static_cast<double>(minutes) * 60.0);
    };

    switch (mode) {
        case QuickPresetMode::normal:
            presetExpiresAt.reset();
            notifyStateChanged();
            return;
        case QuickPresetMode::deepWork:
            if (!isFilteringEnabled) setFilteringEnabled(true, true, false);
            presetExpiresAt = expiryAfterMinutes(settings.focusDurationMinutes);
            break;
        case QuickPresetMode::allowAllBypass:
            presetExpiresAt = expiryAfterMinutes(settings.bypassDurationMinutes);
            break;
        case QuickPresetMode::ultraLowData:
        case QuickPresetMode::blockAll:
            if (!isFilteringEnabled) setFilteringEnabled(true, true, false);
            presetExpiresAt.reset();
            notifyStateChanged();
            return;
    }
    startPresetCountdownTimer();
}

void QuorvelStore::startPresetCountdownTimer() {
    // The timer is the store's own member and is cancelled with it, so the handler never outlives
    // the store.
    presetTimer_ = std::make_unique<dispatch::Timer>(env_.main, kPresetCountdownInterval, kPresetCountdownInterval,
                                                     [this] { presetCountdownTick(); });
    notifyStateChanged();
}

void QuorvelStore::presetCountdownTick() {
    // Ticks fall on whole seconds from the start and durations are whole minutes, so the end is the
    // tick nearest to it: a tick that fires a little early does not keep the preset a second longer,
    // and one that fires a little late is not taken for the end one second too soon.
    if (!presetExpiresAt || presetExpiresAt->secondsSince(now()) >= kPresetCountdownInterval / 2) {
        notifyStateChanged();
        return;
    }
    const QuickPresetMode ended = activePreset;
    activatePreset(QuickPresetMode::normal);
    notifications_->notifyPresetEnded(ended);
}

std::optional<std::string> QuorvelStore::presetRemainingText() const {
    if (!presetExpiresAt) return std::nullopt;
    const std::int64_t seconds = saturating::truncate(presetExpiresAt->secondsSince(now()));
    if (seconds <= 0) return std::nullopt;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return std::string(buffer);
}

void QuorvelStore::setFilteringEnabled(bool enabled, bool manualUserAction, bool rememberForNetwork) {
    const bool wasEnabled = isFilteringEnabled;
    isFilteringEnabled = enabled;

    if (!enabled) {
        if (activePreset != QuickPresetMode::normal) activatePreset(QuickPresetMode::normal);
    } else if (!wasEnabled) {
        // A filtering session starts.
        for (auto& [id, entry] : apps) {
            entry.sessionBytes = 0;
            entry.loopbackSessionBytes = 0;
        }
        if (manualUserAction && !firewall_->isAuthorizedForPF() && !settings.hasPromptedFirewallAuth) {
            settings.hasPromptedFirewallAuth = true;
            save();
            onMainLater(kFirewallPromptDelay, [this] { firewall_->promptAndInstallHelperIfNeeded(); });
        }
    }

    if (manualUserAction) {
        if (rememberForNetwork && !currentNetworkKey.empty()) {
            settings.rememberedNetworkStates[currentNetworkKey] = enabled;
        }
        // A switch by hand while a schedule window is in force takes over from the scheduler
        // until the user resumes it.
        if (std::holds_alternative<SchedulerButtonState::Active>(schedulerState.value)) {
            settings.schedulerSuspended = true;
        }
    }

    save();
    notifyStateChanged();
}

void QuorvelStore::toggleFiltering(bool manualUserAction, bool rememberForNetwork) {
    setFilteringEnabled(!isFilteringEnabled, manualUserAction, rememberForNetwork);
}

void QuorvelStore::setAppAllowed(const std::string& appID, bool allowed, std::optional<Uuid> profileID) {
    const Uuid target = profileID.value_or(activeProfileID);
    const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const TrafficProfile& p) { return p.id == target; });
    if (profile == profiles.end()) return;
    if (const auto it = apps.find(appID); it != apps.end() && !it->second.allowBlocking) return;

    if (allowed) {
        profile->allowedAppIDs.insert(appID);
        profile->blockedAppIDs.erase(appID);
    } else {
        profile->allowedAppIDs.erase(appID);
        profile->blockedAppIDs.insert(appID);
    }
    save();
    notifyStateChanged();
}

void QuorvelStore::overrideLockdown() {
    const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const TrafficProfile& p) { return p.id == activeProfileID; });
    if (profile == profiles.end()) return;
    profile->lockdownOverridden = true;
    settings.lockdownOverrideNetworkKey = currentNetworkKey;
    save();
    notifyStateChanged();
}

}  // namespace quorvel
