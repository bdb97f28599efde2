#include "main/preferences/scheduler/ActivationDetailsPopover.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>

#include "main/preferences/scheduler/SchedulerLook.h"

namespace quorvel::preferences {

namespace {

constexpr int kLabelWidth = 64;
constexpr int kRowGap = 10;
constexpr int kTop = 14;

void fill(QComboBox* box, const std::vector<std::string>& items, int selected) {
    for (const auto& item : items) box->addItem(QString::fromStdString(item));
    box->setCurrentIndex(selected);
}

}  // namespace

ActivationDetailsPopover::ActivationDetailsPopover(ScheduledActivation activation, std::vector<TrafficProfile> profiles,
                                                   Commit onCommit, QWidget* parent)
    : QWidget(parent, Qt::Popup), editor_(std::move(activation), std::move(profiles)), onCommit_(std::move(onCommit)) {
    setFixedSize(kSize);
    setAutoFillBackground(true);
    const auto choices = editor_.initialChoices();
    const std::array<const char*, 5> titles{"Day:", "Begin:", "End:", "Profile:", "Repeat:"};
    const std::array<std::vector<std::string>, 5> items{ActivationEditor::dayItems(), ActivationEditor::beginItems(),
                                                        ActivationEditor::endItems(), editor_.profileItems(),
                                                        ActivationEditor::repeatItems()};
    const std::array<int, 5> selected{choices.day, choices.begin, choices.end, choices.profile, choices.repeat};
    int y = kTop;
    for (std::size_t row = 0; row < popups_.size(); ++row) {
        auto* label = new SecondaryLabel(QString::fromUtf8(titles[row]), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* box = new QComboBox(this);
        fill(box, items[row], selected[row]);
        box->setMaxVisibleItems(12);
        const int rowHeight = box->sizeHint().height();
        label->setGeometry(12, y, kLabelWidth, rowHeight);
        box->setGeometry(12 + kLabelWidth + 8, y, kSize.width() - (12 + kLabelWidth + 8) - 14, rowHeight);
        // Only the user's choices commit; the End correction below is set without a signal.
        connect(box, &QComboBox::activated, this, [this] { valueChanged(); });
        popups_[row] = box;
        y += rowHeight + kRowGap;
    }
}

void ActivationDetailsPopover::valueChanged() {
    const ActivationEditor::Choices choices{popups_[day]->currentIndex(), popups_[begin]->currentIndex(),
                                            popups_[end]->currentIndex(), popups_[profile]->currentIndex(),
                                            popups_[repeat]->currentIndex()};
    const auto commit = editor_.change(choices);
    if (commit.endIndex != choices.end) {
        const QSignalBlocker quiet(popups_[end]);
        popups_[end]->setCurrentIndex(commit.endIndex);
    }
    if (onCommit_) onCommit_(commit.activation, commit.repeatEveryDay);
}

void ActivationDetailsPopover::showBeside(QWidget* anchor, const QRectF& rect) {
    const QRect block = rect.toAlignedRect();
    const QPoint right = anchor->mapToGlobal(QPoint(block.right() + 1, block.center().y()));
    const QPoint left = anchor->mapToGlobal(QPoint(block.left(), block.center().y()));
    QPoint topLeft(right.x() + 4, right.y() - kSize.height() / 2);
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        if (topLeft.x() + kSize.width() > area.right()) topLeft.setX(left.x() - 4 - kSize.width());
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - kSize.width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - kSize.height())));
    }
    move(topLeft);
    show();
}

}  // namespace quorvel::preferences
