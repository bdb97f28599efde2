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
    /// How much larger than drawn the popover is: the desktop's font size against the 12-pixel
    /// text it was drawn for, never below 1. Every size of the popover, its type included, grows
    /// by it, so a larger desktop font makes a larger popover rather than clipped text.
    static double scale();
    /// `designed` device-independent pixels at the popover's scale.
    static int px(double designed);
    /// The system font at `pixels` device-independent pixels at the popover's scale.
    static QFont font(double pixels, QFont::Weight weight = QFont::Normal);
    /// A symbol drawn in `color`; desktop icon themes have no tinted counterparts of these.
    static QIcon symbol(PopoverSymbol symbol, const QColor& color);
};

}  // namespace quorvel::shell
