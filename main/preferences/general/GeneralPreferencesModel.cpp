/*
 * Turns the stored settings into the values the General page shows, and the page's actions into
 * writes of one setting each. The free functions hold the rules and never touch the store; the
 * model's methods write to the store first and then call the optional service that acts on the new
 * value. A change that affects other controls ends in reloadNeeded, so the pane fetches a fresh
 * view. The notification check may finish late and opens an alert, so it works through a weak
 * handle to the model.
 */
#include "main/preferences/general/GeneralPreferencesModel.h"

#include <algorithm>
#include <charconv>

#include "main/core/QuorvelStore.h"
#include "main/engines/NotificationEngine.h"
#include "shared/ExecutableIdentity.h"

namespace quorvel::preferences {

namespace {

// An empty text means there is nothing to explain. The return after the switch covers a value
// outside the enumerators.
std::string hotkeyNote(HotkeyAvailability hotkey) {
    switch (hotkey) {
        case HotkeyAvailability::heldByAnotherProgram: return "Unavailable: another program already uses Ctrl+Alt+T";
        case HotkeyAvailability::notPossibleOnSession: return "Unavailable: global shortcuts need an X11 session";
        case HotkeyAvailability::available:
        case HotkeyAvailability::off: return {};
    }
    return {};
}

// A stored name that is not offered gives no index instead of a default, so the popup shows no
// selection rather than a sound the user never chose.
std::optional<std::size_t> soundIndex(const std::string& name) {
    const auto& sounds = engines::NotificationEngine::availableSystemSounds;
    const auto found = std::find(sounds.begin(), sounds.end(), name);
    if (found == sounds.end()) return std::nullopt;
    return static_cast<std::size_t>(found - sounds.begin());
}

}  // namespace

GeneralPaneView presentGeneral(const AppSettings& settings, HotkeyAvailability hotkey) {
    GeneralPaneView view;
    view.openAtLogin = settings.openAtLogin;
    view.showSpeedInMenuBar = settings.showSpeedInMenuBar;
    view.hotkeyChecked = settings.globalHotkeyEnabled;
    // A session without global grabs can never honour the setting, so it is not offered there;
    // a key held by another program may come free, so the user may still switch it to retry.
    view.hotkeyEnabled = hotkey != HotkeyAvailability::notPossibleOnSession;
    // The note explains a failure of something that is switched on. With the setting off it stays
    // empty, even where the check box is greyed out.
    if (settings.globalHotkeyEnabled) view.hotkeyNote = hotkeyNote(hotkey);
    view.flashMenuBarIcon = settings.flashMenuBarIcon;
    view.mode = settings.blockedNotificationMode;
    view.soundIndex = soundIndex(settings.notificationSoundName);
    view.soundEnabled = settings.blockedNotificationMode == BlockedNotificationMode::playSound;
    // The size is made signed before the subtraction so that both clamp bounds have the type of
    // the stored index. A stored -3 shows as 0, and an index past the end shows as the last step.
    const auto last = static_cast<std::int64_t>(AppSettings::timeoutSteps.size()) - 1;
    view.timeoutValue = static_cast<int>(std::clamp<std::int64_t>(settings.notificationTimeoutIndex, 0, last));
    view.timeoutEnabled = timeoutEnabled(settings.flashMenuBarIcon, settings.blockedNotificationMode);
    view.timeoutCaption = timeoutCaption(settings.notificationTimeoutIndex);
    view.focusIndex = durationIndex(kFocusDurationOptions, settings.focusDurationMinutes, kFocusDurationFallback);
    view.bypassIndex = durationIndex(kBypassDurationOptions, settings.bypassDurationMinutes, kBypassDurationFallback);
    view.billDayText = std::to_string(settings.billStartDay);
    return view;
}

// Looks the step up through a temporary AppSettings, so the caption follows the settings type's
// own rule for turning an index into a step.
std::string timeoutCaption(std::int64_t index) {
    AppSettings settings;
    settings.notificationTimeoutIndex = index;
    const auto& step = settings.currentTimeoutStep();
    // A negative number of seconds marks the step without a waiting time, so its description is
    // not put into the sentence.
    if (step.seconds < 0) return "A blocked application will only be signalled once per session";
    return "A blocked application won't be signalled until " + std::string(step.description) +
           " after last notification";
}

bool timeoutEnabled(bool flashMenuBarIcon, BlockedNotificationMode mode) {
    return flashMenuBarIcon || mode != BlockedNotificationMode::none;
}

// With the focus options, a stored 45 gives index 2, while 40 is not offered and falls back to 25,
// index 1. If the fallback is missing as well, the first option is taken. The stored value itself
// is left alone.
std::size_t durationIndex(std::span<const std::int64_t> options, std::int64_t stored, std::int64_t fallback) {
    auto found = std::find(options.begin(), options.end(), stored);
    if (found == options.end()) found = std::find(options.begin(), options.end(), fallback);
    if (found == options.end()) return 0;
    return static_cast<std::size_t>(found - options.begin());
}

std::string durationTitle(std::int64_t minutes) { return std::to_string(minutes) + " min"; }

std::optional<std::int64_t> readDecimalInteger(std::string_view text) {
    const std::string trimmed = identity::trimmed(text);
    std::string_view digits = trimmed;
    bool negative = false;
    // One sign at most is taken off before the digits are checked: "+7" passes, while "-" and
    // "+-7" do not.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The test for empty digits is needed because all_of is true for an empty range, which would
    // let a lone sign through.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read with the sign so the most negative value still fits. Appended rather than concatenated:
    // GCC 12 warns (-Wrestrict) about the inlined `const char* + std::string&&`.
    std::string signedDigits = negative ? "-" : "";
    signedDigits.append(digits);
    std::int64_t value = 0;
    // from_chars accepts a leading minus but no plus, which is why a plus was dropped above. A
    // number beyond 64 bits comes back as an error and yields no value.
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

// Typing "31" stores 3 and then 31. Typing "45" stores 4, and the second digit then changes
// nothing until editing ends.
std::optional<std::int64_t> billDayWhileTyping(std::string_view text) {
    const auto day = readDecimalInteger(text);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

// Always gives a day from 1 to 31: "0" and "abc" become 1, "45" becomes 31, and "17" stays 17.
std::int64_t billDayWhenFinished(std::string_view text) {
    const auto day = readDecimalInteger(text);
    if (!day || *day < 2) return 1;
    if (*day > 30) return 31;
    return *day;
}

// The button that opens the settings must stay first, because checkNotificationServer takes result
// 0 as the wish to open them.
engines::Alert notificationsDisabledAlert(bool canOpenSettings) {
    const std::string why = "No notification service answers, so Quorvel's blocked-app and data-limit banners cannot "
                            "be shown. ";
    return {
        .style = engines::Alert::Style::informational,
        .messageText = "Desktop Notifications Cannot Be Shown",
        .informativeText = why + (canOpenSettings ? "Check that notifications are on in your desktop's notification "
                                                    "settings."
                                                  : "They appear as soon as a notification service runs in your "
                                                    "session (your desktop's own, or one such as dunst)."),
        .buttons = canOpenSettings ? std::vector<std::string>{"Open Notification Settings", "Later"}
                                   : std::vector<std::string>{"OK"},
    };
}

// self_ points to a small shared cell holding this object's address. The cell goes away with the
// model, which is how a late callback notices; the model must therefore stay where it was built.
GeneralPreferencesModel::GeneralPreferencesModel(QuorvelStore& store, engines::AlertPresenter& alerts,
                                                 GeneralPaneServices services)
    : store_(store),
      alerts_(alerts),
      services_(std::move(services)),
      self_(std::make_shared<GeneralPreferencesModel*>(this)) {}

// Without an availability service the shortcut counts as off, which leaves the check box enabled
// and shows no note.
GeneralPaneView GeneralPreferencesModel::view() const {
    const auto hotkey = services_.hotkeyAvailability ? services_.hotkeyAvailability() : HotkeyAvailability::off;
    return presentGeneral(store_.settings, hotkey);
}

void GeneralPreferencesModel::setOpenAtLogin(bool on) {
    store_.updateSettings([on](AppSettings& s) { s.openAtLogin = on; });
    if (services_.setOpenAtLogin) services_.setOpenAtLogin(on);
}

void GeneralPreferencesModel::setShowSpeedInMenuBar(bool on) {
    store_.updateSettings([on](AppSettings& s) { s.showSpeedInMenuBar = on; });
}

void GeneralPreferencesModel::setGlobalHotkeyEnabled(bool on) {
    store_.updateSettings([on](AppSettings& s) { s.globalHotkeyEnabled = on; });
    // The service gets no argument and goes by the setting, so the setting has to be stored before
    // this call. The reload comes last because the view asks for the availability that results.
    if (services_.syncHotkeyWithSettings) services_.syncHotkeyWithSettings();
    // The registration's outcome (taken, impossible) shows at once.
    reloadNeeded();
}

void GeneralPreferencesModel::setFlashMenuBarIcon(bool on) {
    store_.updateSettings([on](AppSettings& s) { s.flashMenuBarIcon = on; });
    // The flash setting also decides whether the timeout slider is enabled: with mode none,
    // switching it on enables the slider.
    reloadNeeded();
}

void GeneralPreferencesModel::chooseMode(BlockedNotificationMode mode) {
    store_.updateSettings([mode](AppSettings& s) { s.blockedNotificationMode = mode; });
    reloadNeeded();
    // The check comes after the reload, so the page already shows the new mode when an alert
    // opens.
    if (mode == BlockedNotificationMode::showNotification) checkNotificationServer();
}

// No other control depends on the sound, so no reload is asked for.
void GeneralPreferencesModel::chooseSound(const std::string& name) {
    store_.updateSettings([&name](AppSettings& s) { s.notificationSoundName = name; });
    if (services_.previewSound) services_.previewSound(name);
}

void GeneralPreferencesModel::setTimeoutIndex(int index) {
    // The index is stored as given; presentGeneral limits it for display. The reload then brings
    // the caption into line.
    store_.updateSettings([index](AppSettings& s) { s.notificationTimeoutIndex = index; });
    reloadNeeded();
}

void GeneralPreferencesModel::chooseFocusDuration(std::int64_t minutes) {
    // Item data that cannot be read as a number arrives as 0 and is dropped here, so it never
    // replaces a stored duration.
    if (minutes < 1) return;
    store_.updateSettings([minutes](AppSettings& s) { s.focusDurationMinutes = minutes; });
}

void GeneralPreferencesModel::chooseBypassDuration(std::int64_t minutes) {
    if (minutes < 1) return;
    store_.updateSettings([minutes](AppSettings& s) { s.bypassDurationMinutes = minutes; });
}

// Asks for no reload, since that would rewrite the field while the user is still typing.
void GeneralPreferencesModel::billDayEdited(std::string_view text) {
    if (const auto day = billDayWhileTyping(text)) {
        store_.updateSettings([day = *day](AppSettings& s) { s.billStartDay = day; });
    }
}

// The returned text is the day in plain form, so "007" comes back as "7" and an empty field as
// "1".
std::string GeneralPreferencesModel::billDayFinished(std::string_view text) {
    const std::int64_t day = billDayWhenFinished(text);
    store_.updateSettings([day](AppSettings& s) { s.billStartDay = day; });
    return std::to_string(day);
}

void GeneralPreferencesModel::openHelp() {
    if (services_.openHelp) services_.openHelp();
}

void GeneralPreferencesModel::reloadNeeded() {
    if (onReloadNeeded) onReloadNeeded();
}

void GeneralPreferencesModel::checkNotificationServer() {
    // Without a query nothing is known about the server, so no alert is shown.
    if (!services_.queryNotificationServer) return;
    services_.queryNotificationServer([weak = std::weak_ptr(self_)](bool answers) {
        // The lock keeps only the cell alive, not the model. Nothing of the model may be used once
        // the alert has returned.
        const auto self = weak.lock();
        if (!self || answers) return;
        GeneralPreferencesModel& model = **self;
        // The alert runs its own event loop, in which the pane may go away: keep what comes after.
        const auto openSettings = model.services_.openNotificationSettings;
        // The mode stays as chosen either way: banners start as soon as a server runs.
        if (model.alerts_.runModal(notificationsDisabledAlert(static_cast<bool>(openSettings))) == 0 && openSettings) {
            openSettings();
        }
    });
}

}  // namespace quorvel::preferences
