/*
 * Composes the banners and answers blocked connection attempts. The notify methods build a title
 * and a body and pass them to post, which adds a button and its handler according to the category.
 * A blocked attempt first has to get past the settings and a cool-down per application; then the
 * tray flash and the chosen sound, speech or banner go to the main queue as separate blocks. Those
 * blocks and the button handlers reach the engine through a weak pointer to self_, because they
 * can run long after the call that created them.
 */
#include "main/engines/NotificationEngine.h"

#include <utility>

#include "main/core/QuorvelStore.h"

namespace quorvel::engines {

namespace {

// The stored setting keeps the sound's key; each key plays an event of the XDG sound theme (all
// present in the freedesktop theme, so every entry sounds on a stock desktop) and is shown by what
// that event is called there.
struct SoundEvent {
    std::string_view key;
    std::string_view event;
    std::string_view title;
};
// Holds the same keys, in the same order, as availableSystemSounds in the header. A key added to
// that list alone would be offered in the menu but play nothing and be shown by its raw name.
constexpr std::array<SoundEvent, 14> kSoundEvents{{
    {"Basso", "dialog-error", "Error"},
    {"Blow", "window-attention", "Window Attention"},
    {"Bottle", "complete", "Complete"},
    {"Frog", "dialog-warning", "Warning"},
    {"Funk", "suspend-error", "Suspend Error"},
    {"Glass", "bell", "Bell"},
    {"Hero", "service-login", "Login"},
    {"Morse", "message", "Message"},
    {"Ping", "message-new-instant", "Instant Message"},
    {"Pop", "device-added", "Device Added"},
    {"Purr", "power-plug", "Power Plugged In"},
    {"Sosumi", "dialog-information", "Information"},
    {"Submarine", "network-connectivity-lost", "Connection Lost"},
    {"Tink", "audio-volume-change", "Volume Change"},
}};

// These keys tie a banner's button to its handler: post attaches the button under the key, and the
// handler compares the key it receives with the same constant.
constexpr std::string_view kInvertFilter = "INVERT_FILTER";
constexpr std::string_view kAllowApp = "ALLOW_APP";

}  // namespace

// The match is exact, including case: "Glass" gives "bell", while "glass" gives nothing.
std::optional<std::string_view> NotificationEngine::soundEventID(std::string_view soundName) {
    for (const auto& sound : kSoundEvents) {
        if (sound.key == soundName) return sound.event;
    }
    return std::nullopt;
}

// For an unlisted name the result is a view of the caller's own characters, so that string must
// outlive the use of the title. Listed titles are literals and last for the whole run.
std::string_view NotificationEngine::soundTitle(std::string_view soundName) {
    for (const auto& sound : kSoundEvents) {
        if (sound.key == soundName) return sound.title;
    }
    return soundName;
}

// self_ holds the engine's address without owning the engine. It is the one lasting strong
// reference, so weak pointers made from it stop locking when the member is destroyed.
NotificationEngine::NotificationEngine(Dependencies dependencies)
    : deps_(dependencies), self_(std::make_shared<NotificationEngine*>(this)) {}

NotificationEngine::~NotificationEngine() = default;

// On a network named "Home" the title reads "Enabled (Home)"; with an empty name it is plain
// "Enabled".
void NotificationEngine::notifyAutoSwitch(bool enabled, const std::string& networkName) {
    // Offline with no interface but loopback, the network has no name to show.
    const std::string on = networkName.empty() ? "" : " (" + networkName + ")";
    if (enabled) {
        post("Enabled" + on, "Quorvel automatically turned on to save data.", Category::autoSwitch);
    } else {
        post("Disabled" + on, "Quorvel automatically turned off for this network.", Category::autoSwitch);
    }
}

void NotificationEngine::notifyScheduledActivation(const std::string& profileName) {
    post("Enabled on schedule (" + profileName + ")",
         "Quorvel activated automatically based on your weekly schedule.", Category::none);
}

void NotificationEngine::notifyDataThreshold(const std::string& profileName, bool critical,
                                             const std::string& limitText) {
    if (critical) {
        // Lockdown only blocks where the filter service does; without it the notice says so.
        post("Critical (" + profileName + ")",
             "Data limit of " + limitText + " reached. " +
                 (deps_.store.isFilterEnforcing() ? "Lockdown mode enabled."
                                                  : "Lockdown mode enabled, but nothing is blocked: the filter "
                                                    "service is not active."),
             Category::none);
    } else {
        // Here limitText has to read as the amount used so far, whereas the critical text above
        // presents it as the limit that was reached.
        post("Warning (" + profileName + ")", "You have used " + limitText + " of your profile data allowance.",
             Category::none);
    }
}

void NotificationEngine::notifyPresetEnded(QuickPresetMode preset) {
    post(std::string(shortTitle(preset)) + " Mode Finished", "Quorvel returned to Standard filtering mode.",
         Category::none);
}

// appID matters for Category::blockedApp alone; other categories leave it empty. With
// Category::none the notice goes out without buttons and with an empty handler.
void NotificationEngine::post(std::string title, std::string body, Category category, const std::string& appID) {
    notify::Notice notice{std::move(title), std::move(body), {}};
    notify::NotificationServer::ActionHandler onAction;
    std::weak_ptr<NotificationEngine*> weak = self_;
    if (category == Category::autoSwitch) {
        notice.actions.emplace_back(kInvertFilter, "Invert");
        onAction = [weak](const std::string& key) {
            const auto alive = weak.lock();
            if (alive && key == kInvertFilter) (*alive)->deps_.store.toggleFiltering(true, true);
        };
    } else if (category == Category::blockedApp) {
        // The handler captures appID by value, since the reference passed to post may be gone by
        // the time the button is pressed.
        notice.actions.emplace_back(kAllowApp, "Allow App");
        // The application stays here, in the handler: the banner carries no identifier to forge.
        onAction = [weak, appID](const std::string& key) {
            const auto alive = weak.lock();
            if (alive && key == kAllowApp) (*alive)->deps_.store.setAppAllowed(appID, true, std::nullopt);
        };
    }
    deps_.server.post(std::move(notice), std::move(onAction));
}

// A negative coolDown means one signal per application for the engine's lifetime, kept in a set of
// its own. Otherwise the time since the last signal decides: with 60 s and a signal at 100, an
// attempt at 159 is refused and one at 160 passes. Zero lets each attempt through.
bool NotificationEngine::passCoolDown(const std::string& appID, dispatch::Seconds coolDown) {
    if (coolDown < 0) return alertedOnceThisSession_.insert(appID).second;
    const dispatch::Seconds now = deps_.main.clock().monotonicNow();
    const auto last = lastAlertByApp_.find(appID);
    if (last != lastAlertByApp_.end() && coolDown > now - last->second) return false;
    // Written on a pass, not on a refusal. If refused attempts renewed the time, an application
    // that keeps retrying would stay silent for as long as it retried.
    lastAlertByApp_[appID] = now;
    return true;
}

void NotificationEngine::handleBlockedAttempt(const std::string& appID, const std::string& appName) {
    const AppSettings settings = deps_.store.settings;
    // Comes before the cool-down, so an attempt that has nothing to show does not use up the
    // application's turn. An output switched on later can then signal the next attempt at once.
    if (!settings.flashMenuBarIcon && settings.blockedNotificationMode == BlockedNotificationMode::none) return;
    // One pass covers both the flash and the chosen output, so they are held back or let through
    // together.
    if (!passCoolDown(appID, settings.currentTimeoutStep().seconds)) return;

    std::weak_ptr<NotificationEngine*> weak = self_;
    if (settings.flashMenuBarIcon) {
        deps_.main.async([weak, appName] {
            if (const auto alive = weak.lock()) {
                (*alive)->deps_.notificationCenter.post(NotificationName::quorvelFlashBlocked, appName);
            }
        });
    }
    if (settings.blockedNotificationMode == BlockedNotificationMode::none) return;
    // Mode, sound and names are captured by value: the block acts on the settings as they were at
    // the attempt, even if they change before it runs.
    deps_.main.async([weak, mode = settings.blockedNotificationMode, sound = settings.notificationSoundName, appID,
                      appName] {
        const auto alive = weak.lock();
        if (!alive) return;
        NotificationEngine& self = **alive;
        switch (mode) {
            case BlockedNotificationMode::none: break;
            case BlockedNotificationMode::playSound:
                // A stored name outside the table plays nothing, though the attempt has already
                // been recorded for the cool-down.
                if (const auto event = soundEventID(sound)) self.deps_.sound.play(std::string(*event));
                break;
            case BlockedNotificationMode::sayAppName:
                // Dropped, not queued: a burst of attempts must not keep the voice busy for minutes.
                if (!self.deps_.speaker.isSpeaking()) self.deps_.speaker.speak(appName);
                break;
            case BlockedNotificationMode::showNotification:
                self.post("Blocked: " + appName, appName + " tried to access the internet while blocked.",
                          Category::blockedApp, appID);
                break;
        }
    });
}

}  // namespace quorvel::engines
