#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "main/core/OptionEnums.h"
#include "main/core/SchedulerButtonState.h"
#include "main/engines/FirewallEnforcementStatus.h"
#include "shared/Uuid.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

/// The colours of the popover's texts and marks; the widgets pick the shade for the palette.
enum class PopoverColor { label, secondaryLabel, tertiaryLabel, controlAccent, red, orange, green, blue, purple };

/// The popover's fixed sizes, in device-independent pixels.
struct PopoverMetrics {
    static constexpr int width = 336;
    /// Header and footer only: filtering is off or the session is suspended.
    static constexpr int inactiveHeight = 96;
    static constexpr int activeHeight = 530;
    static constexpr int presetLineHeight = 16;
    static constexpr int searchRowHeight = 26;
    static constexpr int progressRowHeight = 36;
    static constexpr int bannerHeight = 46;
};

enum class ClockSymbol { idle, active, suspended };

/// The scheduler's clock button beside the switch.
struct ClockButton {
    bool visible = false;
    ClockSymbol symbol = ClockSymbol::idle;
    PopoverColor tint = PopoverColor::secondaryLabel;
    std::string accessibleName;
    std::string toolTip;
    friend bool operator==(const ClockButton&, const ClockButton&) = default;
};

struct ColoredText {
    std::string text;
    PopoverColor color = PopoverColor::label;
    friend bool operator==(const ColoredText&, const ColoredText&) = default;
};

struct ProfileMenuItem {
    /// The profile's name as the user wrote it.
    std::string name;
    Uuid id;
    friend bool operator==(const ProfileMenuItem&, const ProfileMenuItem&) = default;
};

/// Below the title: nothing, the active profile's name, or a menu to choose the profile.
struct ProfileArea {
    std::optional<std::string> label;
    bool menuShown = false;
    std::vector<ProfileMenuItem> menu;
    /// The active profile's item.
    std::optional<std::size_t> selected;
    friend bool operator==(const ProfileArea&, const ProfileArea&) = default;
};

/// The active profile's data-limit bar.
struct ProgressRow {
    double fraction = 0;
    ColoredText label;
    /// Limit reached or warning level passed.
    bool emphasised = false;
    friend bool operator==(const ProgressRow&, const ProgressRow&) = default;
};

enum class BannerAction { none, allowLockdownOverride, approveFilterService, authorizeFilterService };

struct Banner {
    ColoredText title;
    std::string text;
    /// Empty when there is nothing to do: the banner then only informs.
    std::string button;
    BannerAction action = BannerAction::allowLockdownOverride;
    friend bool operator==(const Banner&, const Banner&) = default;
};

/// Everything the popover shows of the state, computed without widgets: the widgets only apply it.
struct PopoverPresentation {
    /// Filtering on and the session not suspended: the middle of the popover is shown.
    bool isOn = false;
    int height = PopoverMetrics::inactiveHeight;
    ClockButton clock;
    /// Index of the running preset among the five segments.
    std::size_t presetIndex = 0;
    std::optional<ColoredText> presetLine;
    ProfileArea profile;
    std::optional<ProgressRow> progress;
    std::optional<Banner> banner;
    friend bool operator==(const PopoverPresentation&, const PopoverPresentation&) = default;

    /// `canActivateFilter`: this program may switch the filter service on (it is the installed one).
    static PopoverPresentation of(const QuorvelStore& store, const engines::FirewallEnforcementStatus& firewall,
                                  bool canActivateFilter = true);

    static ClockButton clockFor(const SchedulerButtonState& state);
    /// The line under the preset segments; none for Standard. While the filter does not enforce,
    /// a preset that blocks says that nothing is blocked.
    static std::optional<ColoredText> presetLineFor(QuickPresetMode preset, const std::optional<std::string>& remaining,
                                                    std::int64_t focusMinutes, std::int64_t bypassMinutes,
                                                    bool enforcing = true);
    static PopoverColor colorOf(SystemColor color);
};

/// A text for a menu item or button: "&" would mark a keyboard mnemonic there, so it is doubled.
std::string menuText(const std::string& text);

}  // namespace quorvel::shell
