#pragma once

#include <QCheckBox>
#include <functional>

namespace quorvel::shell {

/// The ON/OFF pill that switches filtering as a whole. It flips as the mouse goes down (no drag,
/// no animation), or on Space when it has the keyboard; either way `onToggle` gets the new value
/// and `clicked` fires. A disabled switch ignores both. To assistive technology it is a check box
/// named "Global filter". Main thread only.
class PillToggleSwitch final : public QCheckBox {
    Q_OBJECT
public:
    explicit PillToggleSwitch(QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    /// Mirrors the state without calling `onToggle`; the same value again does not redraw.
    void setOn(bool on) { setChecked(on); }
    std::function<void(bool)> onToggle;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace quorvel::shell
