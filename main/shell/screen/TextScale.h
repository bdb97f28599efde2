#pragma once

#include <QFont>

namespace quorvel::shell {

/// How large the desktop draws its text against the 12-pixel text (9 points at 96 dpi, Qt's own
/// default) the windows were drawn beside, never below 1. Sizes given for that text grow by it,
/// so a larger desktop font (a larger point size, a higher font DPI) makes larger windows with
/// larger type rather than small type or clipped text.
struct TextScale {
    static double factor();
    /// `designed` device-independent pixels at the desktop's scale.
    static int px(double designed);
    /// The desktop's font at `designed` pixels as drawn beside 12-pixel text, at the desktop's scale.
    static QFont font(double designed, QFont::Weight weight = QFont::Normal);
};

}  // namespace quorvel::shell
