#pragma once

#include <QMargins>
#include <QObject>
#include <QScrollArea>
#include <QSize>
#include <functional>

class QWidget;

namespace quorvel::shell {

/// Keeps one window wholly on its screen's free area (see ScreenFit): no larger than that area
/// less the window manager's frame, and moved the least to lie within it. A window of its own is
/// centred when first shown (a dialog stays over the window it belongs to); every window is
/// fitted each time it is shown or `fit` is called, and again once the window manager has framed
/// it: until then the frame is estimated. Owned by its window.
class WindowOnScreen final : public QObject {
    Q_OBJECT
public:
    /// The client size the window takes when it has `room`; by default its size now, no larger.
    using SizeForRoom = std::function<QSize(QSize room)>;

    /// Starts keeping `window` on screen. A window whose smallest size the screen cannot hold
    /// must scroll its content (see `scrollingContent`).
    static WindowOnScreen& keep(QWidget& window, SizeForRoom sizeForRoom = {});

    /// The largest client area the window's screen has room for.
    QSize room() const;
    /// Sizes the window for the room it has and moves it the least to lie on the screen; for a
    /// window of fixed size the fixed size changes.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowOnScreen(QWidget& window, SizeForRoom sizeForRoom);
    /// The frame the window manager has put around the window as Qt knows it; none before.
    QMargins measuredFrame() const;
    /// The frame the window manager puts around the window, or an estimate before it has one.
    QMargins frame() const;

    QWidget& window_;
    SizeForRoom sizeForRoom_;
    bool placed_ = false;
    bool framed_ = false;
};

/// `content` in a frameless scroll area: shown whole wherever its window has the room, filling
/// the area when that is larger, and scrolled where the window is smaller than it.
QScrollArea* scrollingContent(QWidget* content);

}  // namespace quorvel::shell
