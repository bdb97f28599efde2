/*
 * Checks how a snapshot of the app's status turns into an icon appearance, two short text lines
 * and a tool tip. Small builders make a StatusInputs value from a switched-off or switched-on
 * start, and wrappers add one condition at a time. The tests pass these values to
 * StatusPresentation::iconFor and StatusPresentation::of and compare the results. Inputs are plain
 * values and the tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "main/shell/status/StatusPresentation.h"

namespace quorvel::shell {
namespace {

using P = QuickPresetMode;
using R = ColorRole;

// Fields not set here keep the defaults of StatusInputs, and the tests lean on them: the plain
// tool tips hold only if a filter counts as enforcing until a test clears that flag.
StatusInputs off(P preset = P::normal, bool speed = false, std::int64_t down = 0, std::int64_t up = 0) {
    StatusInputs in;
    in.activePreset = preset;
    in.showSpeedInMenuBar = speed;
    in.totalDownloadBps = down;
    in.totalUploadBps = up;
    return in;
}
StatusInputs on(P preset = P::normal, bool speed = false, std::int64_t down = 0, std::int64_t up = 0) {
    StatusInputs in = off(preset, speed, down, up);
    in.isFilteringEnabled = true;
    return in;
}
// Takes and returns a copy, so wrappers nest and leave the caller's input alone:
// flashing(on(P::deepWork)) is the focus state with the flash added.
StatusInputs flashing(StatusInputs in) {
    in.isFlashingRed = true;
    return in;
}
// Leaves isFilteringEnabled set, so suspended(on()) is a switched-on state whose icon must still
// look like the off one.
StatusInputs suspended(StatusInputs in) {
    in.isSessionSuspended = true;
    return in;
}
StatusInputs timeLeft(StatusInputs in, std::string text) {
    in.presetRemainingText = std::move(text);
    return in;
}

TEST(StatusPresentationTest, IconColourFollowsSwitchPresetAndFlash) {
    struct Case {
        const char* what;
        StatusInputs in;
        IconAppearance expected;
    } cases[] = {
        {"off", off(), {{R::secondaryLabel, 0.42}, true}},
        {"suspended session", suspended(on()), {{R::secondaryLabel, 0.42}, true}},
        {"off, flashing", flashing(off()), {{R::secondaryLabel, 0.42}, true}},
        {"standard", on(), {{R::label, 1}, true}},
        {"standard, flashing", flashing(on()), {{R::red, 1}, false}},
        {"focus", on(P::deepWork), {{R::purple, 1}, false}},
        {"focus, flashing", flashing(on(P::deepWork)), {{R::red, 1}, false}},
        {"low data", on(P::ultraLowData), {{R::orange, 1}, false}},
        {"block all", on(P::blockAll), {{R::red, 1}, false}},
        {"bypass", on(P::allowAllBypass), {{R::green, 1}, false}},
        {"bypass, flashing stays green", flashing(on(P::allowAllBypass)), {{R::green, 1}, false}},
    };
    // The rows settle which condition wins. Off and bypass ignore the flash, while standard and
    // focus turn red with it. The last flag is true just in the rows drawn in a label colour.
    for (const auto& c : cases) EXPECT_EQ(StatusPresentation::iconFor(c.in), c.expected) << c.what;
}

TEST(StatusPresentationTest, TextLinesForEachState) {
    const auto focusWithTime = timeLeft(on(P::deepWork), "24:59");
    const auto bypassWithTime = timeLeft(on(P::allowAllBypass, true), "4:05");
    const auto offWithSpeed = off(P::normal, true, 1500);

    // Speeds step by 1000 and keep one decimal: 99949 is 99.949K and shows as 99.9K, while 512
    // stays in bytes. While on, a 0B line keeps its colour if the other direction moves and turns
    // grey only when both are idle. While off, the idle line is grey even beside a moving one.
    struct Case {
        const char* what;
        StatusInputs in;
        std::optional<TextLine> top, bottom;
    } cases[] = {
        {"focus without expiry", on(P::deepWork), TextLine{"FOCUS", {R::purple, 1}}, TextLine{"ON", {R::purple, 1}}},
        {"focus with time left", focusWithTime, TextLine{"FOCUS", {R::purple, 1}}, TextLine{"24:59", {R::purple, 1}}},
        {"low data, speeds", on(P::ultraLowData, true, 0, 2500000), TextLine{"↓ 0B", {R::blue, 1}},
         TextLine{"↑ 2.5M", {R::green, 1}}},
        {"low data, no speeds", on(P::ultraLowData), TextLine{"LOW", {R::orange, 1}},
         TextLine{"DATA", {R::orange, 1}}},
        {"block all ignores speeds", on(P::blockAll, true, 5, 5), TextLine{"BLOCK", {R::red, 1}},
         TextLine{"ALL", {R::red, 1}}},
        {"bypass with time left", bypassWithTime, TextLine{"BYPASS", {R::green, 1}}, TextLine{"4:05", {R::green, 1}}},
        {"standard, speeds", on(P::normal, true, 99949, 512), TextLine{"↓ 99.9K", {R::blue, 1}},
         TextLine{"↑ 512B", {R::green, 1}}},
        {"standard, idle", on(P::normal, true), TextLine{"↓ 0B", {R::secondaryLabel, 1}},
         TextLine{"↑ 0B", {R::secondaryLabel, 1}}},
        {"standard, no speeds", on(), std::nullopt, std::nullopt},
        {"off, speeds", offWithSpeed, TextLine{"↓ 1.5K", {R::blue, 0.75}}, TextLine{"↑ 0B", {R::tertiaryLabel, 1}}},
        {"off, no speeds", off(), std::nullopt, std::nullopt},
        {"presets show only while active", off(P::blockAll), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto p = StatusPresentation::of(c.in);
        EXPECT_EQ(p.top, c.top) << c.what;
        EXPECT_EQ(p.bottom, c.bottom) << c.what;
    }
}

// Both lines share one row of the tool tip, joined by a space. With no lines there is no trailing
// line break either, and a round 100000 shows as 100K without a decimal.
TEST(StatusPresentationTest, TheLinesGoIntoTheToolTip) {
    EXPECT_EQ(StatusPresentation::of(on()).toolTip(), "Quorvel");
    EXPECT_EQ(StatusPresentation::of(on(P::blockAll)).toolTip(), "Quorvel\nBLOCK ALL");
    EXPECT_EQ(StatusPresentation::of(on(P::normal, true, 1500, 100000)).toolTip(), "Quorvel\n↓ 1.5K ↑ 100K");
}

TEST(StatusPresentationTest, WithoutAFilterThatEnforcesTheToolTipSaysNothingIsBlocked) {
    StatusInputs blockAll = on(P::blockAll);
    blockAll.isFilterEnforcing = false;
    EXPECT_EQ(StatusPresentation::of(blockAll).toolTip(), "Quorvel\nBLOCK ALL\nFilter not active: nothing is blocked");
    StatusInputs plain = on();
    plain.isFilterEnforcing = false;
    EXPECT_EQ(StatusPresentation::of(plain).toolTip(), "Quorvel\nFilter not active: nothing is blocked");
    // The enforcing flag is cleared here too, so the switch being off is what keeps the warning
    // out.
    StatusInputs switchedOff = off(P::normal);
    switchedOff.isFilterEnforcing = false;
    EXPECT_EQ(StatusPresentation::of(switchedOff).toolTip(), "Quorvel") << "nothing is claimed while off";
}

}  // namespace
}  // namespace quorvel::shell
