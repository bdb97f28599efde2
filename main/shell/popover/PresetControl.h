#pragma once

#include <QStringList>
#include <QWidget>

namespace quorvel::shell {

/// A row of segments of which one is selected, like a tab bar without pages: the popover's quick
/// presets. A click on any segment, the selected one too, emits `segmentClicked`; the selection
/// follows the owner's `setSelected`, not the click. Main thread only.
class PresetControl final : public QWidget {
    Q_OBJECT
public:
    PresetControl(QStringList titles, QWidget* parent = nullptr);

    void setSelected(int index);
    int selected() const { return selected_; }
    int segmentAt(QPoint point) const;
    QRect segmentRect(int index) const;
    /// Room for every title in a segment of the same width.
    QSize minimumSizeHint() const override;

signals:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList titles_;
    int selected_ = 0;
};

}  // namespace quorvel::shell
