#include "main/shell/screen/WindowOnScreen.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "main/shell/screen/ScreenFit.h"

namespace quorvel::shell {

WindowOnScreen& WindowOnScreen::keep(QWidget& window, SizeForRoom sizeForRoom) {
    if (auto* kept = window.findChild<WindowOnScreen*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sizeForRoom) kept->sizeForRoom_ = std::move(sizeForRoom);
        return *kept;
    }
    return *new WindowOnScreen(window, std::move(sizeForRoom));
}

WindowOnScreen::WindowOnScreen(QWidget& window, SizeForRoom sizeForRoom)
    : QObject(&window),
      window_(window),
      sizeForRoom_(std::move(sizeForRoom)),
      // A dialog over another window is placed over it by Qt: only kept on the screen from there.
      placed_(window.parentWidget() != nullptr) {
    window.installEventFilter(this);
}

QMargins WindowOnScreen::measuredFrame() const {
    const QWindow* handle = window_.windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QMargins WindowOnScreen::frame() const {
    const QMargins measured = measuredFrame();
    if (!measured.isNull()) {
        // On a screen scaled by a fraction, a frame of one device pixel can round to none.
        const qreal ratio = window_.devicePixelRatioF();
        return ratio == std::floor(ratio) ? measured : measured + QMargins(1, 1, 1, 1);
    }
    // Not framed yet: a title bar of about two lines of the desktop's text over thin borders, as
    // the common window managers draw them.
    const int line = QFontMetrics(window_.font()).height();
    return {2, 2 * line, 2, 2};
}

QSize WindowOnScreen::room() const {
    const QScreen* screen = window_.screen();
    return screen ? ScreenFit::room(screen->availableGeometry(), frame()) : window_.size();
}

void WindowOnScreen::fit() {
    const QScreen* screen = window_.screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = this->frame();
    const QSize room = ScreenFit::room(area, frame);
    const QSize size = (sizeForRoom_ ? sizeForRoom_(room) : window_.size()).boundedTo(room);
    if (window_.minimumSize() == window_.maximumSize()) {
        window_.setFixedSize(size);
    } else {
        window_.setMinimumSize(window_.minimumSize().boundedTo(room));
        window_.resize(size);
    }
    const QRect client = placed_ ? ScreenFit::keep(area, frame, QRect(window_.geometry().topLeft(), window_.size()),
                                                   window_.minimumSize())
                                 : ScreenFit::centre(area, frame, window_.size());
    // A window's position is that of its frame, as far as Qt knows the frame: before the window
    // manager has framed the window, it is the window's own.
    const QMargins known = measuredFrame();
    window_.move(client.topLeft() - QPoint(known.left(), known.top()));
}

bool WindowOnScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_) return false;
    switch (event->type()) {
        case QEvent::Show:
            fit();
            placed_ = true;
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::UpdateRequest:
            // The first fit only estimated the frame; once the window manager has put one around
            // the window (it says so by no event of its own), the window is fitted to what the
            // frame really takes.
            if (!framed_ && window_.isVisible() && !measuredFrame().isNull()) {
                framed_ = true;
                fit();
            }
            break;
        default: break;
    }
    return false;
}

QScrollArea* scrollingContent(QWidget* content) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

}  // namespace quorvel::shell
