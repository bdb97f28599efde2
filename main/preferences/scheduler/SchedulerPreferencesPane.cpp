/*
 * Lets the user edit a weekly schedule in a zoomable grid, with buttons and a details popover.
 * Edits go to the draft, and refreshGrid then hands the draft's list back to the grid; the draft
 * owns the list while the grid owns the selection. The store is written only by
 * commitPendingEdits, which the switch calls at once. Widgets must be built before the first
 * reload, because reloading writes to the checkbox, the grid and the Delete button.
 */
#include "main/preferences/scheduler/SchedulerPreferencesPane.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <algorithm>

#include "main/preferences/scheduler/SchedulerLook.h"
#include "main/shell/screen/TextScale.h"
#include "platform/dispatch/Clock.h"

namespace quorvel::preferences {

namespace look = schedulerLook;

namespace {

// Fills the callbacks left empty, so the pane can call these three without checking. openHelp
// stays optional and is tested where it is used. The message boxes keep the owner pointer, so the
// services must not be called after the owner is gone.
SchedulerPaneServices withDefaults(SchedulerPaneServices services, QWidget* owner) {
    if (!services.localNow) {
        services.localNow = [] { return LocalCalendar().components(dispatch::SystemClock::shared().now()); };
    }
    if (!services.alert) {
        services.alert = [owner](const QString& message, const QString& informative) {
            QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok, owner);
            box.setInformativeText(informative);
            box.exec();
        };
    }
    if (!services.confirm) {
        services.confirm = [owner](const QString& message, const QString& informative) {
            QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, owner);
            box.setInformativeText(informative);
            auto* goOn = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
            box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            box.setDefaultButton(goOn);
            box.exec();
            // Anything other than pressing Continue, such as Escape, counts as a refusal.
            return box.clickedButton() == goOn;
        };
    }
    return services;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

constexpr int kZoomSteps = 100;  // the slider moves in hundredths of the zoom

}  // namespace

SchedulerPreferencesPane::SchedulerPreferencesPane(QuorvelStore& store, SchedulerPaneServices services,
                                                   QWidget* parent)
    : PreferencesPane(parent), store_(store), services_(withDefaults(std::move(services), this)) {
    buildUI();
    reloadFromStore();
}

void SchedulerPreferencesPane::buildUI() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 14, 20, 14);
    root->setSpacing(0);

    enableCheckbox_ = new QCheckBox(QStringLiteral("Turn Quorvel on at specific times"), this);
    enableCheckbox_->setFont(look::font(13, QFont::Medium));
    // clicked is emitted for user clicks but not for setChecked, so reloading from the store does
    // not write straight back to it.
    connect(enableCheckbox_, &QCheckBox::clicked, this, [this](bool on) { enableToggled(on); });
    root->addWidget(enableCheckbox_);
    root->addSpacing(3);

    auto* hintRow = new QHBoxLayout;
    hintRow->setSpacing(4);
    hintRow->addSpacing(18);
    auto* subtitle = new SecondaryLabel(
        QStringLiteral("Schedule 5-minute intervals below (keep Quorvel running or enable Launch at login)"), this);
    subtitle->setFont(look::font(11));
    hintRow->addWidget(subtitle);
    hintRow->addStretch(1);
    hintRow->addWidget(plainLabel(QStringLiteral("\u2212"), this));
    zoomSlider_ = new QSlider(Qt::Horizontal, this);
    // 100 to 300 stands for zoom 1 to 3, the same limits setZoom clamps to.
    zoomSlider_->setRange(kZoomSteps, 3 * kZoomSteps);
    zoomSlider_->setValue(kZoomSteps);
    zoomSlider_->setFixedWidth(shell::TextScale::px(86));
    // Connected after the initial value is set: setZoom lays out the grid, and neither the scroll
    // area nor the grid exists yet.
    connect(zoomSlider_, &QSlider::valueChanged, this, [this](int value) { setZoom(value / double(kZoomSteps)); });
    hintRow->addWidget(zoomSlider_);
    hintRow->addWidget(plainLabel(QStringLiteral("+"), this));
    root->addLayout(hintRow);
    root->addSpacing(12);

    headerRow_ = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(headerRow_);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    header_ = new WeekHeaderView(headerRow_);
    headerLayout->addWidget(header_);
    root->addWidget(headerRow_);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // layoutGrid sets the grid's size itself; a resizable widget would be refitted by the scroll
    // area and lose its zoomed height.
    scrollArea_->setWidgetResizable(false);
    // The written-out return type passes on the store's own list by reference; without it the
    // lambda would return a copy. The grid has no parent until setWidget below takes ownership.
    grid_ = new WeeklyScheduleGridView(
        {.profiles = [this]() -> const std::vector<TrafficProfile>& { return store_.profiles; },
         .localNow = services_.localNow});
    grid_->resize(kGridBaseSize);
    scrollArea_->setWidget(grid_);
    scrollArea_->viewport()->installEventFilter(this);
    root->addWidget(scrollArea_, 1);
    root->addSpacing(12);
    // The callbacks use deleteButton_, which is created further down, so nothing may change the
    // selection before then.
    installGridCallbacks();

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    addButton_ = new QPushButton(QStringLiteral("+"), this);
    addButton_->setFixedWidth(shell::TextScale::px(36));
    connect(addButton_, &QPushButton::clicked, this, [this] { addButtonClicked(); });
    deleteButton_ = new QPushButton(QStringLiteral("\u2212"), this);
    deleteButton_->setFixedWidth(shell::TextScale::px(36));
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteButtonClicked(); });
    helpButton_ = new QToolButton(this);
    helpButton_->setText(QStringLiteral("?"));
    connect(helpButton_, &QToolButton::clicked, this, [this] {
        if (services_.openHelp) services_.openHelp();
    });
    buttons->addWidget(addButton_);
    buttons->addWidget(deleteButton_);
    buttons->addStretch(1);
    buttons->addWidget(helpButton_);
    root->addLayout(buttons);
}

void SchedulerPreferencesPane::installGridCallbacks() {
    auto& model = grid_->model();
    model.onSchedulesChanged = [this](std::vector<ScheduledActivation> list, bool snapshot) {
        draft_.applyGridChange(std::move(list), snapshot);
        refreshGrid();
    };
    // Ignores the id it is given and asks the model, the same source refreshGrid uses, so the
    // button state has one rule.
    model.onSelectionChanged = [this](std::optional<Uuid>) {
        deleteButton_->setEnabled(grid_->model().selectedID.has_value());
    };
    model.onInspectSlot = [this](const ScheduledActivation& activation, QRectF rect) {
        showDetailsPopover(activation, rect);
    };
    model.onCopySlot = [this](const ScheduledActivation& activation) { draft_.copySlot(activation); };
    // Cutting removes the selected block and its repeat group, so the selection is cleared too;
    // select also redraws the grid.
    model.onCutSlot = [this](const ScheduledActivation& activation) {
        draft_.cutSlot(activation);
        select(std::nullopt);
    };
    model.onPasteAt = [this](std::int64_t weekday, std::int64_t slot) {
        if (const auto pasted = draft_.pasteSlot(weekday, slot)) select(pasted->id);
    };
    model.onUnlinkSlot = [this](const ScheduledActivation& activation) {
        if (draft_.unlinkSlot(activation.id)) refreshGrid();
    };
    model.onUndo = [this] { undo(); };
    model.onRedo = [this] { redo(); };
}

// The draft is loaded first because the checkbox and the grid are both filled from it. Edits not
// yet committed are dropped, along with the undo history.
void SchedulerPreferencesPane::reloadFromStore() {
    draft_.reload(store_.schedules, store_.settings.schedulerEnabled);
    enableCheckbox_->setChecked(draft_.enabled());
    select(std::nullopt);
}

void SchedulerPreferencesPane::commitPendingEdits() { store_.updateSchedules(draft_.schedules(), draft_.enabled()); }

// Commits the whole draft, so toggling the switch also stores schedule edits made since the last
// commit.
void SchedulerPreferencesPane::enableToggled(bool on) {
    draft_.setEnabled(on);
    const QSignalBlocker quiet(enableCheckbox_);
    enableCheckbox_->setChecked(on);
    commitPendingEdits();
}

void SchedulerPreferencesPane::refreshGrid() {
    grid_->setSchedules(draft_.schedules());
    deleteButton_->setEnabled(grid_->model().selectedID.has_value());
}

// The id of an activation just added or pasted is not in the grid's list yet; refreshGrid delivers
// the list right after.
void SchedulerPreferencesPane::select(std::optional<Uuid> id) {
    grid_->setSelectedID(id);
    refreshGrid();
}

void SchedulerPreferencesPane::undo() {
    draft_.undo();
    refreshGrid();
}

void SchedulerPreferencesPane::redo() {
    draft_.redo();
    refreshGrid();
}

void SchedulerPreferencesPane::addButtonClicked() {
    const LocalDateTime now = services_.localNow();
    // At 14:37 this is 14 * 12 + 37 / 5 = 175, the slot that began at 14:35.
    const std::int64_t slot = now.hour * 12 + now.minute / ScheduledActivation::minutesPerSlot;
    if (const auto added = draft_.add(now.weekday, slot)) {
        select(added->id);
        return;
    }
    services_.alert(QStringLiteral("Schedule Full"),
                    QStringLiteral("Delete one or more scheduled activations before trying to create a new one."));
}

void SchedulerPreferencesPane::deleteButtonClicked() {
    const auto* selected = grid_->model().selected();
    if (!selected) return;
    // Removes just this block even when it belongs to a repeat group, unlike cutting, which takes
    // the whole group.
    draft_.deleteSlot(*selected, false);
    select(std::nullopt);
}

void SchedulerPreferencesPane::showDetailsPopover(const ScheduledActivation& activation, const QRectF& rect) {
    // Closed before popoverOriginal_ is replaced, so any edit the old popover commits while
    // closing is applied to its own activation.
    if (popover_) popover_->close();
    popoverOriginal_ = activation;
    auto* popover = new ActivationDetailsPopover(
        activation, store_.profiles,
        [this](const ScheduledActivation& updated, bool everyDay) { applySlotEdit(updated, everyDay); }, this);
    // Closing deletes the popover, and popover_, a QPointer, then becomes null by itself.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setPalette(palette());
    popover_ = popover;
    popover->showBeside(grid_, rect);
}

void SchedulerPreferencesPane::applySlotEdit(const ScheduledActivation& updated, bool repeatEveryDay) {
    if (!popoverOriginal_) return;
    const auto result = draft_.applySlotEdit(*popoverOriginal_, updated, repeatEveryDay, [this](std::size_t count) {
        return services_.confirm(QStringLiteral("Do you want to remove intersecting activations?"),
                                 QStringLiteral("Repeating this activation every day overlaps with %1 existing "
                                                "activation(s).")
                                     .arg(count));
    });
    // The next commit starts from what this one left. After a move from slot 100 to 110 is
    // applied, the original is the one at 110; after a refusal it stays at 100.
    popoverOriginal_ = result.nextOriginal;
    // An empty result means the selection stays, so select, which would clear it, is not used
    // here.
    if (result.select) grid_->setSelectedID(result.select);
    refreshGrid();
}

void SchedulerPreferencesPane::setZoom(double zoom) {
    zoom_ = std::clamp(zoom, 1.0, 3.0);
    // Without this, setValue would emit valueChanged and call setZoom again from within itself.
    const QSignalBlocker quiet(zoomSlider_);
    // The added 0.5 rounds to the nearest step, as a product just under 115 would otherwise be cut
    // to 114.
    zoomSlider_->setValue(static_cast<int>(zoom_ * kZoomSteps + 0.5));
    layoutGrid();
}

void SchedulerPreferencesPane::layoutGrid() {
    // At the smallest zoom the day fills the visible height rather than leaving a blank strip.
    const int visibleHeight = scrollArea_->height() - 2 * scrollArea_->frameWidth();
    // Zoom 2 gives 688 pixels. In a visible height of 400 that scrolls, while zoom 1 gives 344 and
    // is raised to 400, with no bar.
    const int zoomed = static_cast<int>(zoom_ * kGridBaseSize.height() + 0.5);
    const int height = std::max(zoomed, visibleHeight);
    const bool scrolls = height > visibleHeight;
    // Worked out from the planned height, because the bar's present state still reflects the
    // grid's old size.
    const int barWidth = scrolls ? scrollArea_->verticalScrollBar()->sizeHint().width() : 0;
    // The scroll bar takes room beside the grid rather than floating over it, so the grid takes
    // the width that is left and the weekday names keep to its columns.
    const int width = scrollArea_->width() - 2 * scrollArea_->frameWidth() - barWidth;
    grid_->resize(std::max(width, 1), height);
    // Leaves the header the same width as the grid: the scroll area less both frames and the bar.
    headerRow_->layout()->setContentsMargins(scrollArea_->frameWidth(), 0, scrollArea_->frameWidth() + barWidth, 0);
}

bool SchedulerPreferencesPane::eventFilter(QObject* watched, QEvent* event) {
    // Resizing the grid can show or hide the bar and so resize the viewport again. layoutGrid
    // measures the scroll area's outer size, so that second pass arrives at the same result and
    // settles.
    if (watched == scrollArea_->viewport() && event->type() == QEvent::Resize) layoutGrid();
    return PreferencesPane::eventFilter(watched, event);
}

}  // namespace quorvel::preferences
