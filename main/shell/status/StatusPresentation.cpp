/*
 * Turns the store's state into what the tray shows, in two steps. StatusInputs::of copies the
 * needed values out of the store, and StatusPresentation::of works from that copy alone to a tint,
 * either two text lines or none, and an optional notice. As the second step reads nothing but its
 * argument, equal inputs give equal presentations, and comparing two of them tells whether a
 * redraw would differ. toolTip then joins the lines and the notice below the program's name.
 */
#include "main/shell/status/StatusPresentation.h"

#include "main/core/ByteFormatter.h"
#include "main/core/QuorvelStore.h"

namespace quorvel::shell {

namespace {

ColorRole accentRole(QuickPresetMode preset) {
    switch (accentColor(preset)) {
        case SystemColor::label: return ColorRole::label;
        case SystemColor::purple: return ColorRole::purple;
        case SystemColor::orange: return ColorRole::orange;
        case SystemColor::red: return ColorRole::red;
        case SystemColor::green: return ColorRole::green;
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that checks enums can point out a colour added later.
    return ColorRole::label;
}

// A rate of zero or less skips the formatter and reads "0B", so an idle download line is "↓ 0B".
std::string speedLine(const char* arrow, std::int64_t bps) {
    return std::string(arrow) + (bps > 0 ? ByteFormatter::speedString(bps, true) : std::string("0B"));
}

TextLine same(std::string text, ColorRole role) { return {std::move(text), {role, 1.0}}; }

}  // namespace

StatusInputs StatusInputs::of(const QuorvelStore& store, bool isFlashingRed) {
    return {
        .isFilteringEnabled = store.isFilteringEnabled,
        .isSessionSuspended = store.isSessionSuspended,
        .activePreset = store.activePreset,
        .showSpeedInMenuBar = store.settings.showSpeedInMenuBar,
        .totalDownloadBps = store.totalDownloadBps,
        .totalUploadBps = store.totalUploadBps,
        .presetRemainingText = store.presetRemainingText(),
        .isFlashingRed = isFlashingRed,
        .isFilterEnforcing = store.isFilterEnforcing(),
    };
}

// The first match wins: inactive, then flashing, then the preset's accent, then the plain label
// colour. A suspended session counts as inactive even while filtering is enabled, so a flash never
// shows then. Under allowAllBypass the flash is passed over and the accent stays.
IconAppearance StatusPresentation::iconFor(const StatusInputs& in) {
    const bool active = in.isFilteringEnabled && !in.isSessionSuspended;
    if (!active) return {{ColorRole::secondaryLabel, 0.42}, true};
    if (in.isFlashingRed && in.activePreset != QuickPresetMode::allowAllBypass) return {{ColorRole::red, 1.0}, false};
    if (in.activePreset != QuickPresetMode::normal) return {{accentRole(in.activePreset), 1.0}, false};
    return {{ColorRole::label, 1.0}, true};
}

StatusPresentation StatusPresentation::of(const StatusInputs& in) {
    StatusPresentation p;
    p.icon = iconFor(in);
    const bool active = in.isFilteringEnabled && !in.isSessionSuspended;
    // Sets both lines together, which is what lets hasText test only the top one before toolTip
    // reads both.
    const auto set = [&](TextLine top, TextLine bottom) {
        p.top = std::move(top);
        p.bottom = std::move(bottom);
    };
    // Each line picks its colour by its own rate: with 2000 down and 0 up, the upper line is
    // active and the lower one idle.
    const auto speeds = [&](TintedColor downActive, TintedColor upActive, ColorRole idle) {
        set({speedLine("↓ ", in.totalDownloadBps), in.totalDownloadBps > 0 ? downActive : TintedColor{idle, 1.0}},
            {speedLine("↑ ", in.totalUploadBps), in.totalUploadBps > 0 ? upActive : TintedColor{idle, 1.0}});
    };
    // A preset without a remaining time reads "ON": deepWork gives FOCUS over ON, or FOCUS over
    // 4:05 with a timer running.
    const std::string remaining = in.presetRemainingText.value_or("ON");
    if (active && !in.isFilterEnforcing) p.notice = "Filter not active: nothing is blocked";

    if (!active) {
        if (in.showSpeedInMenuBar) {
            speeds({ColorRole::blue, 0.75}, {ColorRole::green, 0.75}, ColorRole::tertiaryLabel);
        }
        // With speeds switched off the lines stay empty and the icon stands alone; a preset's
        // words never show while inactive.
        return p;
    }
    switch (in.activePreset) {
        case QuickPresetMode::deepWork: set(same("FOCUS", ColorRole::purple), same(remaining, ColorRole::purple)); break;
        case QuickPresetMode::ultraLowData:
            if (in.showSpeedInMenuBar) {
                set(same(speedLine("↓ ", in.totalDownloadBps), ColorRole::blue),
                    same(speedLine("↑ ", in.totalUploadBps), ColorRole::green));
            } else {
                set(same("LOW", ColorRole::orange), same("DATA", ColorRole::orange));
            }
            break;
        case QuickPresetMode::blockAll: set(same("BLOCK", ColorRole::red), same("ALL", ColorRole::red)); break;
        case QuickPresetMode::allowAllBypass:
            set(same("BYPASS", ColorRole::green), same(remaining, ColorRole::green));
            break;
        case QuickPresetMode::normal:
            if (in.showSpeedInMenuBar) speeds({ColorRole::blue, 1.0}, {ColorRole::green, 1.0}, ColorRole::secondaryLabel);
            break;
    }
    return p;
}

// A deepWork preset with 4:05 left gives "Quorvel", then "FOCUS 4:05" on a second line, then the
// notice on its own line if there is one.
std::string StatusPresentation::toolTip() const {
    std::string tip = "Quorvel";
    // The icon stacks its two words for want of width; a tool tip reads them as one line.
    if (hasText()) tip += "\n" + top->text + " " + bottom->text;
    if (notice) tip += "\n" + *notice;
    return tip;
}

}  // namespace quorvel::shell
