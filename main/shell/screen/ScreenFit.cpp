#include "main/shell/screen/ScreenFit.h"

#include <algorithm>

namespace quorvel::shell {

namespace {

/// The start of a span of `length` placed at `start` and moved the least into [low, low + room);
/// a span longer than the room starts at `low`.
int within(int start, int length, int low, int room) { return std::max(low, std::min(start, low + room - length)); }

}  // namespace

QSize ScreenFit::room(const QRect& area, const QMargins& frame) {
    return area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
}

QRect ScreenFit::keep(const QRect& area, const QMargins& frame, const QRect& client, QSize minimum) {
    QRect outer(client.topLeft(), client.size().boundedTo(room(area, frame)).expandedTo(minimum));
    outer = outer.marginsAdded(frame);
    outer.moveTo(within(outer.left(), outer.width(), area.left(), area.width()),
                 within(outer.top(), outer.height(), area.top(), area.height()));
    return outer.marginsRemoved(frame);
}

QRect ScreenFit::centre(const QRect& area, const QMargins& frame, QSize size) {
    QRect outer = QRect(QPoint(), size.boundedTo(room(area, frame))).marginsAdded(frame);
    outer.moveCenter(area.center());
    return keep(area, frame, outer.marginsRemoved(frame));
}

QSize ScreenFit::scrolling(QSize content, QSize room, int bar) {
    bool tall = content.height() > room.height();
    bool wide = content.width() > room.width();
    // Each bar takes room from the other direction, which may then overflow as well.
    for (int settle = 0; settle < 2; ++settle) {
        tall = content.height() + (wide ? bar : 0) > room.height();
        wide = content.width() + (tall ? bar : 0) > room.width();
    }
    const QSize shown(content.width() + (tall ? bar : 0), content.height() + (wide ? bar : 0));
    return shown.boundedTo(room);
}

}  // namespace quorvel::shell
