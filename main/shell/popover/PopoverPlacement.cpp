/*
 * Computes the popover's position in two steps, first relative to the anchor and then clamped to
 * the screen.
 */
#include "main/shell/popover/PopoverPlacement.h"

#include <algorithm>

namespace quorvel::shell {

PopoverRect popoverPlacement(const PopoverRect& anchor, int width, int height, const PopoverRect& screen) {
    int x = anchor.x + anchor.width - width;
    int y = anchor.y + anchor.height + 1;
    // Flips only if there is room above; otherwise the clamp below moves the popover up, possibly
    // over the anchor.
    if (y + height > screen.y + screen.height && anchor.y - height - 1 >= screen.y) y = anchor.y - height - 1;
    // The upper bound is never below the lower one, as std::clamp requires, so an oversized
    // popover starts at the screen's left or top edge.
    x = std::clamp(x, screen.x, std::max(screen.x, screen.x + screen.width - width));
    y = std::clamp(y, screen.y, std::max(screen.y, screen.y + screen.height - height));
    return {x, y, width, height};
}

}  // namespace quorvel::shell
