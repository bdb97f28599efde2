#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "main/core/NotificationCenter.h"
#include "main/core/StoreCollaborators.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationServer.h"
#include "platform/sound/SoundPlayer.h"
#include "platform/speech/Speaker.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::engines {

/// How the program speaks to the user outside its own windows: banners for automatic switches,
/// scheduled activations, data limits and the end of a timed preset; and, for a blocked connection
/// attempt, after a per-application cool-down, a flash of the tray icon and the sound, spoken name
/// or banner the user chose. The banners' "Invert" and "Allow App" buttons come back as store
/// operations; nothing else here changes the store.
///
/// Main queue only; every output is queued on it one turn later. The store, the centre and the
/// three outputs must outlive the engine.
class NotificationEngine final : public StoreNotifications {
public:
    struct Dependencies {
        dispatch::Queue& main;
        QuorvelStore& store;
        NotificationCenter& notificationCenter;
        notify::NotificationServer& server;
        sound::SoundPlayer& sound;
        speech::Speaker& speaker;
    };

    /// The sounds offered for blocked attempts, in menu order: the keys the sound setting stores
    /// (names kept from the first version of the setting; see `soundTitle` for what is shown).
    static constexpr std::array<std::string_view, 14> availableSystemSounds{
        "Basso", "Blow", "Bottle", "Frog", "Funk", "Glass", "Hero",
        "Morse", "Ping", "Pop",    "Purr", "Sosumi", "Submarine", "Tink"};
    /// The sound theme's event id played for one of `availableSystemSounds`; none for any other
    /// name, which is silence.
    static std::optional<std::string_view> soundEventID(std::string_view soundName);
    /// What the sound theme calls the event of one of `availableSystemSounds`, as the menu shows
    /// it; any other name is shown as it is.
    static std::string_view soundTitle(std::string_view soundName);

    explicit NotificationEngine(Dependencies dependencies);
    ~NotificationEngine() override;
    NotificationEngine(const NotificationEngine&) = delete;
    NotificationEngine& operator=(const NotificationEngine&) = delete;

    void handleBlockedAttempt(const std::string& appID, const std::string& appName) override;
    void notifyDataThreshold(const std::string& profileName, bool critical, const std::string& limitText) override;
    void notifyAutoSwitch(bool enabled, const std::string& networkName) override;
    void notifyScheduledActivation(const std::string& profileName) override;
    void notifyPresetEnded(QuickPresetMode preset) override;

private:
    enum class Category { none, autoSwitch, blockedApp };
    void post(std::string title, std::string body, Category category, const std::string& appID = {});
    /// Whether a signal for `appID` may pass now; records it when it does.
    bool passCoolDown(const std::string& appID, dispatch::Seconds coolDown);

    Dependencies deps_;
    /// Monotonic time of the last signal let through per application: a change of the system
    /// time neither silences an application for hours nor lets it through early.
    std::map<std::string, dispatch::Seconds> lastAlertByApp_;
    std::set<std::string> alertedOnceThisSession_;
    /// Held weakly by queued work and banner buttons, which do nothing once the engine is gone.
    std::shared_ptr<NotificationEngine*> self_;
};

}  // namespace quorvel::engines
