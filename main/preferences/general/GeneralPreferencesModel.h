#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "main/core/AppSettings.h"
#include "main/engines/AlertPresenter.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::preferences {

/// Where the toggle shortcut stands with the desktop session.
enum class HotkeyAvailability {
    /// Registered: the shortcut works.
    available,
    /// Another program grabbed the key combination first.
    heldByAnotherProgram,
    /// The session offers no global key grabs (Wayland without X).
    notPossibleOnSession,
    /// Not registered because the setting is off (or not yet synchronised).
    off,
};

/// What the General pane needs besides the store. Every member may be left empty: the pane then
/// does without that effect.
struct GeneralPaneServices {
    /// Writes or removes the autostart entry.
    std::function<void(bool enabled)> setOpenAtLogin;
    /// Registers or unregisters the shortcut as the setting now says.
    std::function<void()> syncHotkeyWithSettings;
    std::function<HotkeyAvailability()> hotkeyAvailability;
    /// Plays one of the offered sounds once.
    std::function<void(const std::string& soundName)> previewSound;
    /// Asks whether a desktop notification server answers; calls back once, on the main queue.
    std::function<void(std::function<void(bool answers)> completion)> queryNotificationServer;
    /// Opens the desktop's notification settings where there are any.
    std::function<void()> openNotificationSettings;
    std::function<void()> openHelp;
};

inline constexpr std::string_view kHotkeyTitle = "Global toggle hotkey (Ctrl+Alt+T)";
inline constexpr std::array<std::int64_t, 6> kFocusDurationOptions{15, 25, 45, 60, 90, 120};
inline constexpr std::array<std::int64_t, 6> kBypassDurationOptions{5, 10, 15, 30, 60, 120};
inline constexpr std::int64_t kFocusDurationFallback = 25;
inline constexpr std::int64_t kBypassDurationFallback = 15;

/// Everything the General pane shows, derived from the settings alone (and the shortcut's state).
struct GeneralPaneView {
    bool openAtLogin = false;
    bool showSpeedInMenuBar = false;
    bool hotkeyChecked = false;
    bool hotkeyEnabled = true;
    /// Why the shortcut does not work although it is switched on; empty when it does.
    std::string hotkeyNote;
    bool flashMenuBarIcon = false;
    BlockedNotificationMode mode = BlockedNotificationMode::none;
    /// Index into the offered sounds; none for a stored name that is not offered.
    std::optional<std::size_t> soundIndex;
    bool soundEnabled = false;
    int timeoutValue = 0;
    bool timeoutEnabled = false;
    std::string timeoutCaption;
    std::size_t focusIndex = 0;
    std::size_t bypassIndex = 0;
    std::string billDayText;

    friend bool operator==(const GeneralPaneView&, const GeneralPaneView&) = default;
};

GeneralPaneView presentGeneral(const AppSettings& settings, HotkeyAvailability hotkey);

/// The line under the slider for the cool-down step at `index` (clamped to the steps).
std::string timeoutCaption(std::int64_t index);
/// The cool-down matters only while some signal is on.
bool timeoutEnabled(bool flashMenuBarIcon, BlockedNotificationMode mode);
/// The option's index holding `stored` minutes, else the index of `fallback`.
std::size_t durationIndex(std::span<const std::int64_t> options, std::int64_t stored, std::int64_t fallback);
/// "N min".
std::string durationTitle(std::int64_t minutes);

/// A decimal integer with an optional sign and nothing else once blanks and line breaks are
/// trimmed; none when empty, malformed or beyond 64 bits.
std::optional<std::int64_t> readDecimalInteger(std::string_view text);
/// While typing: the day to store at once, when the text already names one (1 to 31).
std::optional<std::int64_t> billDayWhileTyping(std::string_view text);
/// When editing ends: the text made into a day (unreadable or below 2 gives 1, above 30 gives 31).
std::int64_t billDayWhenFinished(std::string_view text);

/// The alert shown when "Show a notification" is chosen and no notification server answers; it
/// offers the desktop's notification settings only where there are any to open.
engines::Alert notificationsDisabledAlert(bool canOpenSettings);

/// The General pane's actions: each writes its one setting through the store at once and then
/// makes the effect that setting needs. Main queue only.
class GeneralPreferencesModel {
public:
    /// The store and the alert presenter must outlive the model.
    GeneralPreferencesModel(QuorvelStore& store, engines::AlertPresenter& alerts, GeneralPaneServices services);

    /// Called after a change that the whole pane must show again.
    std::function<void()> onReloadNeeded;

    GeneralPaneView view() const;

    void setOpenAtLogin(bool on);
    void setShowSpeedInMenuBar(bool on);
    void setGlobalHotkeyEnabled(bool on);
    void setFlashMenuBarIcon(bool on);
    /// Stores the mode and asks for a reload; choosing notifications also checks that a
    /// notification server answers, every time.
    void chooseMode(BlockedNotificationMode mode);
    void chooseSound(const std::string& name);
    void setTimeoutIndex(int index);
    void chooseFocusDuration(std::int64_t minutes);
    void chooseBypassDuration(std::int64_t minutes);
    /// The text as typed so far.
    void billDayEdited(std::string_view text);
    /// Stores the day the finished text stands for; returns the text the field should show.
    std::string billDayFinished(std::string_view text);
    void openHelp();

private:
    void reloadNeeded();
    void checkNotificationServer();

    QuorvelStore& store_;
    engines::AlertPresenter& alerts_;
    GeneralPaneServices services_;
    /// Held weakly by the notification query, which does nothing once the model is gone.
    std::shared_ptr<GeneralPreferencesModel*> self_;
};

}  // namespace quorvel::preferences
