#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace quorvel::shell {

/// The rule that keeps a window wholly on its screen, in the screen's device-independent pixels.
/// `area` is the screen's free area (without panels), `frame` the window manager's decorations
/// around the window's client area; a window is given by its client area, as Qt gives it.
struct ScreenFit {
    /// The largest client area that fits the free area together with its frame.
    static QSize room(const QRect& area, const QMargins& frame);

    /// `client` no larger than the room (nor smaller than `minimum`: what cannot shrink further
    /// must scroll inside), moved the least so that it lies in the free area with its frame. A
    /// window larger than the area keeps its title bar and left edge on the screen.
    static QRect keep(const QRect& area, const QMargins& frame, const QRect& client, QSize minimum = {});

    /// A client area of `size` (no larger than the room) centred in the free area with its frame.
    static QRect centre(const QRect& area, const QMargins& frame, QSize size);

    /// The size of a scroll area that shows `content` within `room`: the content's own size where
    /// it fits, else the room, with a scroll bar `bar` wide beside or below it wherever the
    /// content overflows that way (and there is room for the bar).
    static QSize scrolling(QSize content, QSize room, int bar);
};

}  // namespace quorvel::shell
