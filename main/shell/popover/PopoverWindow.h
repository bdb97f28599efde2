#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

namespace quorvel::shell {

/// The popover: a frameless window that opens at the status icon and closes on a click outside
/// it or on Escape. For now it only says that Quorvel is running; the application list, the
/// switches and the menu come later.
class PopoverWindow final : public QWidget {
    Q_OBJECT
public:
    explicit PopoverWindow(std::function<void()> didClose);

    /// Shows the popover at `anchor` (see popoverPlacement) with the keyboard in it.
    void showAt(const QRect& anchor);
    void refreshUI() {}

protected:
    void hideEvent(QHideEvent* event) override;

private:
    std::function<void()> didClose_;
};

}  // namespace quorvel::shell
