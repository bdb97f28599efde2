/*
 * Builds a popup of five combo boxes around an ActivationEditor, which holds the activation and
 * the rules. A user's choice in any box sends all five indexes to the editor; the corrected End
 * index goes back into its box, and the resulting activation goes to the owner's callback. The
 * popup itself keeps no copy of the activation, so the boxes and the editor have to agree on index
 * order.
 */
#include "main/preferences/scheduler/ActivationDetailsPopover.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>

#include "main/preferences/scheduler/SchedulerLook.h"

namespace quorvel::preferences {

namespace {

constexpr int kLabelWidth = 64;
constexpr int kRowGap = 10;
constexpr int kTop = 14;
constexpr int kFrame = 2;  // the frame's two lines

// A combo box selects its first item by itself when items are added to an empty one. Setting the
// index afterwards also covers -1, which clears that selection so that a weekday outside the week
// shows as blank.
void fill(QComboBox* box, const std::vector<std::string>& items, int selected) {
    for (const auto& item : items) box->addItem(QString::fromStdString(item));
    box->setCurrentIndex(selected);
}

}  // namespace

ActivationDetailsPopover::ActivationDetailsPopover(ScheduledActivation activation, std::vector<TrafficProfile> profiles,
                                                   Commit onCommit, QWidget* parent)
    : QWidget(parent, Qt::Popup), editor_(std::move(activation), std::move(profiles)), onCommit_(std::move(onCommit)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12 + kFrame, kTop + kFrame, 14 + kFrame, kTop + kFrame);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(kRowGap);
    grid->setColumnMinimumWidth(0, kLabelWidth);
    grid->setColumnStretch(1, 1);
    const auto choices = editor_.initialChoices();
    const std::array<const char*, 5> titles{"Day:", "Begin:", "End:", "Profile:", "Repeat:"};
    const std::array<std::vector<std::string>, 5> items{ActivationEditor::dayItems(), ActivationEditor::beginItems(),
                                                        ActivationEditor::endItems(), editor_.profileItems(),
                                                        ActivationEditor::repeatItems()};
    const std::array<int, 5> selected{choices.day, choices.begin, choices.end, choices.profile, choices.repeat};
    // The row number indexes titles, items, selected and popups_ alike, and valueChanged() reads
    // popups_ through the Row enum. A new or moved row has to change in all of these together.
    for (std::size_t row = 0; row < popups_.size(); ++row) {
        auto* label = new SecondaryLabel(QString::fromUtf8(titles[row]), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* box = new QComboBox(this);
        fill(box, items[row], selected[row]);
        box->setMaxVisibleItems(12);
        grid->addWidget(label, static_cast<int>(row), 0);
        grid->addWidget(box, static_cast<int>(row), 1);
        // Only the user's choices commit; the End correction below is set without a signal.
        connect(box, &QComboBox::activated, this, [this] { valueChanged(); });
        popups_[row] = box;
    }
    // The larger of hint and kSize wins in each dimension: a hint of 270 by 180 gives 270 by 185.
    setFixedSize(grid->sizeHint().expandedTo(kSize));
}

void ActivationDetailsPopover::paintEvent(QPaintEvent*) {
    // A popup has no window frame of its own: a panel outlined in a faded text colour, which
    // stands off the grid on light and dark desktops alike, with a thin lighter line inside it.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor outer = palette().color(QPalette::WindowText);
    outer.setAlphaF(0.45f);
    painter.setPen(outer);
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so the far
    // edges are pulled in by one to keep the right and bottom lines inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    QColor inner = palette().color(QPalette::Light);
    inner.setAlphaF(0.35f);
    painter.setPen(inner);
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

void ActivationDetailsPopover::valueChanged() {
    const ActivationEditor::Choices choices{popups_[day]->currentIndex(), popups_[begin]->currentIndex(),
                                            popups_[end]->currentIndex(), popups_[profile]->currentIndex(),
                                            popups_[repeat]->currentIndex()};
    const auto commit = editor_.change(choices);
    // With Begin at 30 and End at index 20, the editor answers with End index 30, one slot after
    // the start. The box is corrected before the owner hears of the change, so it shows a valid
    // end even if the owner refuses.
    if (commit.endIndex != choices.end) {
        const QSignalBlocker quiet(popups_[end]);
        popups_[end]->setCurrentIndex(commit.endIndex);
    }
    if (onCommit_) onCommit_(commit.activation, commit.repeatEveryDay);
}

void ActivationDetailsPopover::showBeside(QWidget* anchor, const QRectF& rect) {
    const QRect block = rect.toAlignedRect();
    // QRect::right() is the last pixel inside the block, hence the + 1 to reach its outer edge.
    const QPoint right = anchor->mapToGlobal(QPoint(block.right() + 1, block.center().y()));
    const QPoint left = anchor->mapToGlobal(QPoint(block.left(), block.center().y()));
    const QSize size = this->size();
    QPoint topLeft(right.x() + 4, right.y() - size.height() / 2);
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // On a screen ending at pixel 1919, a 250 wide popup placed at 1704 would reach 1954, so
        // it moves to the block's left side with the same gap of 4.
        if (topLeft.x() + size.width() > area.right()) topLeft.setX(left.x() - 4 - size.width());
        // The inner std::max matters when the popup is larger than the screen: std::clamp is
        // undefined if its upper bound lies below its lower one. The popup then lines up with the
        // left or top edge.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    move(topLeft);
    show();
}

}  // namespace quorvel::preferences
