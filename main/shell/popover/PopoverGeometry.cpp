/*
 * Turns the measured parts into a size and into rectangles. size() settles the width first,
 * because the heights of the wrapping rows depend on it, and then corrects the drawn height by
 * what those rows need. layout() accepts whatever size it is given and stacks the middle's rows
 * with a running y, leaving the rest to the table. Both take the wrapped heights from
 * presetLineHeight() and bannerHeight(), so for the same width they reserve the same room.
 */
#include "main/shell/popover/PopoverGeometry.h"

#include <algorithm>
#include <cmath>

#include "main/shell/popover/PopoverPresentation.h"

namespace quorvel::shell {

namespace {

// The header: the switch and the clock on the left, the gear on the right, the title between.
constexpr int kSide = 14;
constexpr int kSwitchWidth = 54;
constexpr int kButton = 24;
constexpr int kClock = 22;
constexpr int kGap = 6;
constexpr int kBannerButtonMargin = 8;
constexpr int kSparklineLeast = 100;

}  // namespace

// Each length is rounded by itself, so a sum of px() can differ from the px() of the sum: at scale
// 1.25, px(10) + px(6) is 13 + 8 = 21, while px(16) is 20. Wanted size and placement therefore
// have to add up the same pieces.
int PopoverGeometry::px(double designed) const { return static_cast<int>(std::lround(designed * parts_.scale)); }

int PopoverGeometry::width() const {
    const PopoverParts& p = parts_;
    int width = px(PopoverMetrics::width);
    // The list's header line holds the whole header and the sort menu beside it.
    width = std::max(width, px(kSide) + p.listHeader.width() + px(kGap) + p.sortMenu.width() + px(10));
    width = std::max(width, 2 * px(kInset) + p.presetControl.width());
    width = std::max(width, p.footerWidth);
    // The speeds, and beside them a sparkline of at least a hundred points.
    width = std::max(width, 2 * px(kInset) + px(2) + std::max(px(kSpeedTextWidth), p.speedText.width()) + px(kGap) +
                                px(kSparklineLeast));
    // The title is centred, so the room the switch and clock take on the left is reserved on both
    // sides. At scale 1 that is 2 * (14 + 54 + 6 + 22 + 6) = 204, and a title of up to 132 fits
    // the drawn width of 336.
    width = std::max(width, 2 * (px(kSide) + px(kSwitchWidth) + px(kGap) + px(kClock) + px(kGap)) + p.title.width());
    return width;
}

// An empty function means the row is hidden and takes no height. A shown row has at least its
// drawn height, even if its text is lower.
int PopoverGeometry::presetLineHeight(int width) const {
    if (!parts_.presetLine) return 0;
    return std::max(px(PopoverMetrics::presetLineHeight), parts_.presetLine(width - 2 * px(kInset)));
}

// Needs a banner to be present; bannerHeight() and layout() both check that first. At scale 1 and
// width 336 a banner without a button leaves 336 - 24 - 10 - 8 = 294 for the text, and a button 60
// wide takes another 66, leaving 228.
int PopoverGeometry::bannerTextWidth(int width) const {
    const auto& button = parts_.banner->button;
    return width - 2 * px(kInset) - px(10) - px(kBannerButtonMargin) - (button ? button->width() + px(kGap) : 0);
}

// The tallest of three demands wins: the drawn height, the title above its wrapped text, and the
// button with its margins. At scale 1 a title of 16 over a text of 30 needs 6 + 16 + 2 + 30 + 6 =
// 60, more than the drawn 46.
int PopoverGeometry::bannerHeight(int width) const {
    if (!parts_.banner) return 0;
    const auto& banner = *parts_.banner;
    const int text = banner.text ? banner.text(bannerTextWidth(width)) : 0;
    const int needed = px(6) + banner.titleHeight + px(2) + text + px(6);
    const int button = banner.button ? banner.button->height() + 2 * px(4) : 0;
    return std::max({px(PopoverMetrics::bannerHeight), needed, button});
}

QSize PopoverGeometry::size() const {
    const int w = width();
    if (!parts_.isOn) return {w, px(PopoverMetrics::inactiveHeight)};
    int height = px(PopoverMetrics::activeHeight);
    // The list keeps its room when the wrapping rows need more than their drawn line.
    if (parts_.presetLine) height += presetLineHeight(w) - px(PopoverMetrics::presetLineHeight);
    // The active height already counts one drawn banner, so only the excess is added: a banner of
    // 60 adds 14 at scale 1. bannerHeight() is never below the drawn height, so this cannot shrink
    // the popover.
    if (parts_.banner) height += bannerHeight(w) - px(PopoverMetrics::bannerHeight);
    // Never taller than its screen: the list, which scrolls, gives up the difference.
    if (parts_.maxHeight) height = std::min(height, *parts_.maxHeight);
    return {w, height};
}

PopoverLayout PopoverGeometry::layout(QSize size) const {
    const PopoverParts& p = parts_;
    const int w = size.width();
    const int h = size.height();
    PopoverLayout l;

    // Header
    l.toggle = QRect(px(kSide), px(12), px(kSwitchWidth), px(kButton));
    // QRect::right() is the last column inside the rectangle, hence the + 1; bottom() is treated
    // alike further down. The clock is two units lower than the button row and is centred on it:
    // 12 + 12 - 11 = 13.
    l.clock = QRect(l.toggle.right() + 1 + px(kGap), px(12) + px(12) - px(11), px(kClock), px(kClock));
    l.gear = QRect(w - px(kSide) - px(kButton), px(12), px(kButton), px(kButton));
    l.title = QRect((w - p.title.width()) / 2, px(10), p.title.width(), p.title.height());
    if (p.profileLabel) {
        const int labelWidth = std::min(px(kNameWidth), p.profileLabel->width());
        l.profileLabel = QRect((w - labelWidth) / 2, l.title.bottom() + 2, labelWidth, p.profileLabel->height());
    }
    if (p.profileMenu) {
        const int menuWidth = std::min(px(kNameWidth), p.profileMenu->width());
        l.profileMenu = QRect((w - menuWidth) / 2, l.title.bottom() + 1, menuWidth, p.profileMenu->height());
    }

    // Footer
    const int dividerY = h - px(kFooterHeight);
    l.footerDivider = QRect(px(12), dividerY, w - px(24), 1);
    l.footer = QRect(0, dividerY + 1, w, px(kFooterHeight) - 1);
    // With the middle hidden, its rectangles stay default-constructed, which gives them no height.
    if (!p.isOn) return l;

    // The middle, top to bottom; a row that does not show keeps its gaps and gives its height to the list.
    l.active = QRect(0, px(kHeaderHeight), w, std::max(0, dividerY - px(2) - px(kHeaderHeight)));
    const int inset = px(kInset);
    const int inner = w - 2 * inset;
    // From here y counts from the top of the active area, not of the popover.
    int y = px(2);
    const int stripHeight = px(kSpeedStripHeight);
    l.speedStrip = QRect(inset, y, inner, stripHeight);
    const int speedWidth = std::max(px(kSpeedTextWidth), p.speedText.width());
    l.download = QRect(px(2), px(2), speedWidth, p.speedText.height());
    l.upload = QRect(px(2), l.download.bottom() + 1 + px(2), speedWidth, p.speedText.height());
    const int sparkLeft = px(2) + speedWidth + px(kGap);
    l.sparkline = QRect(sparkLeft, 0, inner - sparkLeft, stripHeight);
    y += stripHeight + px(kGap);

    const int presetHeight = std::max(px(kPresetControlHeight), p.presetControl.height());
    l.presetControl = QRect(inset, y, inner, presetHeight);
    y += presetHeight + px(2);
    const int presetLine = presetLineHeight(w);
    l.presetLine = QRect(inset, y, inner, presetLine);
    y += presetLine + px(4);

    const int headerHeight = std::max(p.listHeader.height(), p.sortMenu.height());
    const int sortLeft = w - px(10) - p.sortMenu.width();
    l.sortMenu = QRect(sortLeft, y, p.sortMenu.width(), headerHeight);
    l.listHeader = QRect(px(kSide), y, std::max(0, sortLeft - px(kGap) - px(kSide)), headerHeight);
    y += headerHeight + px(5);
    l.topDivider = QRect(inset, y, inner, 1);
    y += 1 + px(4);

    const int searchHeight = p.search ? px(PopoverMetrics::searchRowHeight) : 0;
    l.search = QRect(inset, y, inner, searchHeight);
    y += searchHeight + px(2);

    const int progressWidth = w - 2 * px(kSide);
    if (p.progressLabel) {
        const int labelTop = px(4) + px(6) + px(2);
        // The row grows with its text: at scale 1 the label starts at 12, so one 20 high needs 34
        // and keeps the drawn 36, while one 30 high makes the row 44.
        l.progress = QRect(px(kSide), y, progressWidth,
                           std::max(px(PopoverMetrics::progressRowHeight), labelTop + *p.progressLabel + px(2)));
        l.progressBar = QRect(0, px(4), progressWidth, px(6));
        l.progressLabel = QRect(0, labelTop, progressWidth, *p.progressLabel);
    } else {
        l.progress = QRect(px(kSide), y, progressWidth, 0);
    }
    y += l.progress.height() + px(2);

    const int banner = bannerHeight(w);
    l.banner = QRect(inset, y, inner, banner);
    if (p.banner) {
        const QSize button = p.banner->button.value_or(QSize(0, 0));
        l.bannerButton = QRect(inner - px(kBannerButtonMargin) - button.width(), (banner - button.height()) / 2,
                               button.width(), button.height());
        // The same width that bannerHeight() measured with; another one could wrap the text
        // differently and make it overrun the banner.
        const int textWidth = bannerTextWidth(w);
        l.bannerTitle = QRect(px(10), px(6), textWidth, p.banner->titleHeight);
        l.bannerText = QRect(px(10), l.bannerTitle.bottom() + 1 + px(2), textWidth,
                             p.banner->text ? p.banner->text(textWidth) : 0);
    }
    y += banner + px(4);

    // The remainder, down to zero when the rows above use everything up. At scale 1 and height 530
    // the active area is 444 high; with a list header of 20 and no optional row shown, y ends at
    // 110 and the table gets 334. A preset line of 16 cuts that to 318.
    l.table = QRect(px(6), y, w - 2 * px(6), std::max(0, l.active.height() - y));
    return l;
}

}  // namespace quorvel::shell
