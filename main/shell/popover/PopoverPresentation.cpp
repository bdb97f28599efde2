/*
 * Derives what the popover shows from the store and the firewall status, as plain values that can
 * be compared. PopoverPresentation::of() is the entry point: it works out whether the middle is
 * shown and then fills in the clock, preset line and profile area in either case, but the
 * data-limit bar and the banner only while it is shown. The helpers hold the precedence rules, so
 * the order of their tests decides which message wins. The height set here is the drawn one,
 * without allowance for wrapped text.
 */
#include "main/shell/popover/PopoverPresentation.h"

#include <algorithm>
#include <iterator>
#include <variant>

#include "main/core/ByteFormatter.h"
#include "main/core/QuorvelStore.h"

namespace quorvel::shell {

namespace {

// Joins several lambdas into one visitor by inheriting all their call operators. std::visit then
// picks by type, and an alternative that no lambda accepts does not compile.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;  // for clang before 17, which deduces no aggregate's arguments

// Appended to the idle and active tool tips, hence the leading line break; the suspended one has
// its own wording because a click resumes there.
const std::string kClickToSuspend = "\nClick to suspend \u2022 Alt-click for Preferences";

// Fills either the label or the menu, never both; with switching off the area stays empty.
ProfileArea profileAreaOf(const QuorvelStore& store) {
    ProfileArea area;
    switch (store.settings.profileSwitchMode) {
        case ProfileSwitchMode::none: break;
        case ProfileSwitchMode::automatic: area.label = store.activeProfile().name; break;
        case ProfileSwitchMode::manual:
            area.menuShown = true;
            // The active profile is listed even when it is hidden from the menu, so the menu
            // always names what is in force.
            for (const auto& profile : store.profiles) {
                const bool active = profile.id == store.activeProfileID;
                if (!profile.showInSelectionMenu && !active) continue;
                // Taken before the push, so the size is the index the item is about to get. With A
                // listed, B hidden and C hidden but active, the menu is A, C and the selected
                // index is 1. It counts menu items, not positions in the store's profiles.
                if (active) area.selected = area.menu.size();
                area.menu.push_back({profile.name, profile.id});
            }
            break;
    }
    return area;
}

// Always yields a row; whether the bar shows at all is decided in of().
std::optional<ProgressRow> progressOf(const TrafficProfile& profile) {
    const std::string amounts =
        ByteFormatter::string(profile.usedBytes) + " / " + ByteFormatter::string(profile.limitBytes());
    ProgressRow row;
    row.fraction = profile.usageFraction();
    // Tested before the warning level, since usage that caused a lockdown will usually be past
    // that level as well. An overridden lockdown is judged by its usage like any other: at or
    // above the warning level it is orange, below it plain.
    if (profile.lockdownActive && !profile.lockdownOverridden) {
        row.label = {"Limit reached: " + amounts, PopoverColor::red};
        row.emphasised = true;
    } else if (profile.usedBytes >= profile.warningBytes()) {
        row.label = {"Warning: " + amounts, PopoverColor::orange};
        row.emphasised = true;
    } else {
        row.label = {amounts, PopoverColor::secondaryLabel};
    }
    return row;
}

// Built in place: GCC 12 wrongly warns (-Wmaybe-uninitialized) when a braced Banner temporary is
// moved into the optional.
std::optional<Banner> banner(std::string title, PopoverColor color, std::string text, std::string button,
                             BannerAction action) {
    std::optional<Banner> result(std::in_place);
    result->title = {std::move(title), color};
    result->text = std::move(text);
    result->button = std::move(button);
    result->action = action;
    return result;
}

// Picks at most one banner, the most urgent first: a lockdown in force, then a program that cannot
// activate the filter, then the state of the filter service. A lockdown therefore hides the
// service's banner, which is why its own text says so when nothing is being blocked.
std::optional<Banner> bannerOf(const TrafficProfile& profile, const engines::FirewallEnforcementStatus& firewall,
                               bool canActivateFilter, bool enforcing) {
    using Kind = engines::FirewallEnforcementStatus::Kind;
    // Once the user has overridden the lockdown, the tests below decide, so a service banner can
    // take its place.
    if (profile.monitorTraffic && profile.lockdownActive && !profile.lockdownOverridden) {
        return banner("Profile data limit reached", PopoverColor::red,
                      enforcing ? "Lockdown mode is active to prevent further usage."
                                : "Lockdown mode is on, but nothing is blocked: the filter service is not active.",
                      "Allow", BannerAction::allowLockdownOverride);
    }
    if (!canActivateFilter) {
        // Nothing this copy can do, whatever the service's state: it takes policies from the
        // installed program only.
        return banner("Monitor-Only Mode", PopoverColor::orange,
                      "Nothing is blocked: only Quorvel installed in /opt/Quorvel can block applications.", "",
                      BannerAction::none);
    }
    // The only state that ends without a banner; whatever is not handled here or just below is
    // offered authorization.
    if (firewall.kind() == Kind::activeHelperDaemon) return std::nullopt;
    if (firewall.kind() == Kind::needsHelperUpgrade) {
        // Approval is the desktop's authentication dialog; asking again brings it back.
        return banner("Filter Service Approval Pending", PopoverColor::orange,
                      "Nothing is blocked until the filter service is approved in the authentication dialog.",
                      "Retry", BannerAction::approveFilterService);
    }
    return banner("Monitor-Only Mode", PopoverColor::orange, "Nothing is blocked until you authorize the filter service.",
                  "Authorize", BannerAction::authorizeFilterService);
}

}  // namespace

// The switch has no default, so compilers can warn when a new enumerator is left out. The return
// after it covers a value outside the enumeration.
PopoverColor PopoverPresentation::colorOf(SystemColor color) {
    switch (color) {
        case SystemColor::label: return PopoverColor::label;
        case SystemColor::purple: return PopoverColor::purple;
        case SystemColor::orange: return PopoverColor::orange;
        case SystemColor::red: return PopoverColor::red;
        case SystemColor::green: return PopoverColor::green;
    }
    return PopoverColor::label;
}

ClockButton PopoverPresentation::clockFor(const SchedulerButtonState& state) {
    // A hidden scheduler gives a default button, whose visible flag is false; the other states set
    // every field.
    return std::visit(
        Overloaded{
            [](const SchedulerButtonState::Hidden&) { return ClockButton{}; },
            [](const SchedulerButtonState::Idle& idle) {
                return ClockButton{true, ClockSymbol::idle, PopoverColor::secondaryLabel, "Scheduler Idle",
                                   "Next scheduled activation: " + idle.nextStart + kClickToSuspend};
            },
            [](const SchedulerButtonState::Active& active) {
                return ClockButton{true, ClockSymbol::active, PopoverColor::controlAccent, "Scheduler Active",
                                   "Scheduled (" + active.profileName + ") until " + active.currentEnd +
                                       kClickToSuspend};
            },
            [](const SchedulerButtonState::Suspended&) {
                return ClockButton{true, ClockSymbol::suspended, PopoverColor::tertiaryLabel, "Scheduler Suspended",
                                   "Scheduler suspended\nClick to resume \u2022 Alt-click for Preferences"};
            },
        },
        state.value);
}

std::optional<ColoredText> PopoverPresentation::presetLineFor(QuickPresetMode preset,
                                                              const std::optional<std::string>& remaining,
                                                              std::int64_t focusMinutes, std::int64_t bypassMinutes,
                                                              bool enforcing) {
    const PopoverColor color = colorOf(accentColor(preset));
    // Words a preset that may run for a limited time. With "Focus", 25 minutes and a remaining
    // text of 12:30 it gives "Focus (25m) - 12:30 remaining"; without a remaining text it gives
    // the fixed sentence. The minutes are the configured duration, not what is left.
    const auto timed = [&](const char* name, std::int64_t minutes, const char* otherwise) {
        if (!remaining) return ColoredText{otherwise, color};
        return ColoredText{std::string(name) + " (" + std::to_string(minutes) + "m) - " + *remaining + " remaining",
                           color};
    };
    // Bypass blocks nothing, so what it says holds whether the filter runs or not.
    if (!enforcing && preset != QuickPresetMode::normal && preset != QuickPresetMode::allowAllBypass) {
        const std::string name(shortTitle(preset));
        // A focus session keeps its countdown while the filter is not running. The other blocking
        // presets get the fixed sentence, even if a remaining text is passed in.
        if (preset == QuickPresetMode::deepWork && remaining) {
            return ColoredText{name + " (" + std::to_string(focusMinutes) + "m) - " + *remaining +
                                   " - filter not active",
                               color};
        }
        return ColoredText{name + " - filter not active, nothing is blocked", color};
    }
    switch (preset) {
        case QuickPresetMode::normal: return std::nullopt;
        case QuickPresetMode::deepWork: return timed("Focus", focusMinutes, "Focus active - Distractions blocked");
        case QuickPresetMode::ultraLowData: return ColoredText{"Low Data active - Mail, Messages & System only", color};
        case QuickPresetMode::blockAll:
            return ColoredText{"Block All active - All external internet traffic blocked", color};
        case QuickPresetMode::allowAllBypass:
            return timed("Bypass", bypassMinutes, "Bypass active - All apps temporarily allowed");
    }
    return std::nullopt;
}

PopoverPresentation PopoverPresentation::of(const QuorvelStore& store,
                                            const engines::FirewallEnforcementStatus& firewall,
                                            bool canActivateFilter) {
    PopoverPresentation shown;
    // Settled first, because the height, the bar and the banner below depend on it.
    shown.isOn = store.isFilteringEnabled && !store.isSessionSuspended;
    shown.height = shown.isOn ? PopoverMetrics::activeHeight : PopoverMetrics::inactiveHeight;
    shown.clock = clockFor(store.schedulerState);
    const auto& presets = allCases<QuickPresetMode>();
    // The index follows the order of allCases(), so the segments must be laid out in that order. A
    // preset missing from it would give the number of cases, one past the last segment.
    shown.presetIndex = static_cast<std::size_t>(
        std::distance(presets.begin(), std::find(presets.begin(), presets.end(), store.activePreset)));
    shown.presetLine = presetLineFor(store.activePreset, store.presetRemainingText(),
                                     store.settings.focusDurationMinutes, store.settings.bypassDurationMinutes,
                                     store.isFilterEnforcing());
    shown.profile = profileAreaOf(store);
    const TrafficProfile& active = store.activeProfile();
    // Needs traffic monitoring as well: without it the profile has no bar, just as it gets no
    // lockdown banner.
    if (shown.isOn && active.monitorTraffic) shown.progress = progressOf(active);
    if (shown.isOn) shown.banner = bannerOf(active, firewall, canActivateFilter, store.isFilterEnforcing());
    return shown;
}

// Turns "R&D" into "R&&D". Going byte by byte is fine for UTF-8, where no byte of a multi-byte
// character equals "&". Apply it once, at the widget: a second pass would double the marks again.
std::string menuText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        if (c == '&') escaped += '&';
    }
    return escaped;
}

}  // namespace quorvel::shell
