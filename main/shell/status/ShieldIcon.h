#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include "main/shell/status/StatusPresentation.h"

namespace quorvel::shell {

/// Draws the status icon: a shield outline with a dot in its middle, on an 18-unit square.
class ShieldIcon {
public:
    /// The pixel sizes a tray asks for (16 to 24, twice that on dense screens).
    static constexpr int kSizes[] = {16, 22, 24, 32, 44, 48};

    /// The fixed shades of the vivid colours; the label shades come from `label`, the colour of
    /// text on the desktop's windows.
    static QColor colorOf(const TintedColor& color, const QColor& label);

    /// One square image of `pixelSize` pixels. A template icon is drawn in the label colour over a
    /// body of the opposite lightness, so it reads on light and dark panels alike.
    static QImage render(const IconAppearance& appearance, int pixelSize, const QColor& label);

    /// The icon at every size of `kSizes`.
    static QIcon icon(const IconAppearance& appearance, const QColor& label);
};

}  // namespace quorvel::shell
