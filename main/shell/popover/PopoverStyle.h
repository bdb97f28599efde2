#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

#include "main/shell/popover/PopoverPresentation.h"

namespace quorvel::shell {

enum class PopoverSymbol { clock, clockFilled, clockSuspended, gear };

/// The popover's colours, type and symbols.
struct PopoverStyle {
    /// The label shades come from the palette's text colour; the vivid colours have a light and a
    /// dark shade, picked by the window colour's lightness.
    static QColor color(PopoverColor color, const QPalette& palette, double alpha = 1.0);
    /// The system font at `pixels` device-independent pixels, so the fixed-width layout holds at
    /// any screen density.
    static QFont font(double pixels, QFont::Weight weight = QFont::Normal);
    /// A symbol drawn in `color`; desktop icon themes have no tinted counterparts of these.
    static QIcon symbol(PopoverSymbol symbol, const QColor& color);
};

}  // namespace quorvel::shell
