#pragma once

namespace quorvel::shell {

struct PopoverRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PopoverRect&, const PopoverRect&) = default;
};

/// Where the popover goes: its top-left corner just below `anchor` (the tray icon's rectangle, or
/// the pointer as an empty rectangle when the tray does not say where its icon is), right edges
/// aligned, flipped above the anchor when it would leave the bottom, and kept inside `screen`
/// (the screen's area free of panels).
PopoverRect popoverPlacement(const PopoverRect& anchor, int width, int height, const PopoverRect& screen);

}  // namespace quorvel::shell
