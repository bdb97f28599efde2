#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/core/OptionEnums.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

/// The colours the status icon and its text lines use; the drawing picks the shade.
enum class ColorRole { label, secondaryLabel, tertiaryLabel, red, orange, green, blue, purple };

struct TintedColor {
    ColorRole role = ColorRole::label;
    double alpha = 1.0;
    friend bool operator==(const TintedColor&, const TintedColor&) = default;
};

/// How the shield is drawn. A template icon follows the panel: drawn in the label colour over a
/// body of the opposite lightness, so it reads on light and dark panels alike.
struct IconAppearance {
    TintedColor tint;
    bool isTemplate = true;
    friend bool operator==(const IconAppearance&, const IconAppearance&) = default;
};

struct TextLine {
    std::string text;
    TintedColor color;
    friend bool operator==(const TextLine&, const TextLine&) = default;
};

/// What the status icon reads from the store.
struct StatusInputs {
    bool isFilteringEnabled = false;
    bool isSessionSuspended = false;
    QuickPresetMode activePreset = QuickPresetMode::normal;
    bool showSpeedInMenuBar = false;
    std::int64_t totalDownloadBps = 0;
    std::int64_t totalUploadBps = 0;
    /// "m:ss" left of a timed preset.
    std::optional<std::string> presetRemainingText;
    /// The red phase of a blocked-attempt flash.
    bool isFlashingRed = false;
    /// The filter stops what is blocked; without it the tooltip says that nothing is.
    bool isFilterEnforcing = true;

    static StatusInputs of(const QuorvelStore& store, bool isFlashingRed);
};

/// What the status icon shows: the shield's colour and, unless the icon stands alone, two short
/// text lines (the live speeds, or the running preset). A tray has no room for text beside its
/// icon, so the lines go into the tooltip below the program's name.
struct StatusPresentation {
    IconAppearance icon;
    /// Both lines or neither.
    std::optional<TextLine> top;
    std::optional<TextLine> bottom;
    /// While filtering is on without a filter that enforces: says that nothing is blocked.
    std::optional<std::string> notice;

    bool hasText() const { return top.has_value(); }
    std::string toolTip() const;
    friend bool operator==(const StatusPresentation&, const StatusPresentation&) = default;

    static IconAppearance iconFor(const StatusInputs& inputs);
    static StatusPresentation of(const StatusInputs& inputs);
};

}  // namespace quorvel::shell
