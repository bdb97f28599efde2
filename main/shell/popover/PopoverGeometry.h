#pragma once

#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

namespace quorvel::shell {

/// The popover's parts as they are now: which of them show, and the room their contents take at
/// the popover's font. The window measures its controls into this; the geometry places them.
struct PopoverParts {
    /// How much larger than drawn the popover is (see PopoverStyle::scale).
    double scale = 1.0;
    /// The middle is shown: filtering on and the session not suspended.
    bool isOn = false;

    QSize title = {};
    /// The profile's (or network's) name under the title, as a label or as a menu button.
    std::optional<QSize> profileLabel = {};
    std::optional<QSize> profileMenu = {};

    /// The widest speed text ("↓ 999.9 MB/s") and the height of one.
    QSize speedText = {};
    QSize presetControl = {};
    /// The line under the presets: its height for a width, none while it is not shown.
    std::function<int(int width)> presetLine = {};
    QSize listHeader = {};
    QSize sortMenu = {};
    bool search = false;
    /// The height of the data-limit bar's text, none while the bar is not shown.
    std::optional<int> progressLabel = {};

    struct Banner {
        int titleHeight = 0;
        /// The text's height for a width.
        std::function<int(int width)> text = {};
        /// None for a banner that only informs.
        std::optional<QSize> button = {};
    };
    std::optional<Banner> banner = {};

    int footerWidth = 0;
    /// The tallest the popover may be: its screen's free height. None: no screen to fit.
    std::optional<int> maxHeight = {};
};

/// Where every part of the popover goes. Header, footer and `active` are in the popover's
/// coordinates; the rows of the middle in `active`'s; the speed texts and the sparkline in the
/// strip's, the bar and its text in the progress row's, the banner's parts in the banner's. A
/// part that does not show has no height.
struct PopoverLayout {
    QRect toggle, clock, gear, title, profileLabel, profileMenu;
    QRect footerDivider, footer;
    QRect active;
    QRect speedStrip, presetControl, presetLine, listHeader, sortMenu, topDivider, search, progress, banner, table;
    QRect download, upload, sparkline;
    QRect progressBar, progressLabel;
    QRect bannerTitle, bannerText, bannerButton;
};

/// The popover's placement: a header (switch, clock, title, profile, gear), the middle while
/// filtering is on (speeds, presets, their line, the list's header, search, data limit, banner,
/// the list) and a footer. The list takes what the other rows leave; a row that does not show
/// gives it its room. Computed afresh on every change of what shows, not only on a new size.
class PopoverGeometry {
public:
    /// Sizes as drawn, before the popover's scale; the rows' own are in PopoverMetrics.
    static constexpr int kInset = 12;
    static constexpr int kHeaderHeight = 48;
    static constexpr int kFooterHeight = 36;
    static constexpr int kSpeedStripHeight = 36;
    static constexpr int kSpeedTextWidth = 82;
    static constexpr int kPresetControlHeight = 22;
    /// The widest a name under the title is shown; longer ones are cut short.
    static constexpr int kNameWidth = 150;

    explicit PopoverGeometry(PopoverParts parts) : parts_(std::move(parts)) {}

    /// The size the popover wants: at least as drawn, wider where a line would not fit, taller by
    /// what the wrapping rows need beyond their one line, and never taller than its screen.
    QSize size() const;
    /// Every part placed in a popover of `size`.
    PopoverLayout layout(QSize size) const;

private:
    int px(double designed) const;
    int width() const;
    int presetLineHeight(int width) const;
    int bannerTextWidth(int width) const;
    int bannerHeight(int width) const;

    PopoverParts parts_;
};

}  // namespace quorvel::shell
