#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "main/core/QuorvelStore.h"
#include "main/preferences/PreferencesPane.h"
#include "main/preferences/scheduler/ActivationDetailsPopover.h"
#include "main/preferences/scheduler/ScheduleDraft.h"
#include "main/preferences/scheduler/WeeklyScheduleGridView.h"

class QCheckBox;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;

namespace quorvel::preferences {

/// What the Scheduler pane asks of the program around it.
struct SchedulerPaneServices {
    /// The local time: Add looks for room from now on, and the grid draws the now line.
    std::function<LocalDateTime()> localNow;
    /// A modal message with its default button. By default a message box.
    std::function<void(const QString& message, const QString& informative)> alert;
    /// A modal question with "Continue" and "Cancel"; true for Continue. By default a message box.
    std::function<bool(const QString& message, const QString& informative)> confirm;
    /// Opens the manual; the help button does nothing without it.
    std::function<void()> openHelp;
};

/// The Scheduler tab: the weekly schedule and the scheduler switch, edited as a draft with undo
/// that reaches the store (and through it the scheduler engine) when the window leaves the tab,
/// closes on it, or the switch is toggled. The store must outlive the pane.
class SchedulerPreferencesPane : public PreferencesPane {
public:
    /// The grid's size at the smallest zoom.
    static constexpr QSize kGridBaseSize{678, 344};

    SchedulerPreferencesPane(QuorvelStore& store, SchedulerPaneServices services, QWidget* parent = nullptr);

    void reloadFromStore() override;
    void commitPendingEdits() override;

    const ScheduleDraft& draft() const { return draft_; }
    WeeklyScheduleGridView* grid() const { return grid_; }
    /// The details popover last opened, while it is open.
    ActivationDetailsPopover* detailsPopover() const { return popover_; }

    // The pane's controls, as the user uses them.
    void enableToggled(bool on);
    void setZoom(double zoom);
    void addButtonClicked();
    void deleteButtonClicked();
    void undo();
    void redo();
    void showDetailsPopover(const ScheduledActivation& activation, const QRectF& rect);

    QCheckBox* enableCheckbox() const { return enableCheckbox_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* deleteButton() const { return deleteButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUI();
    void installGridCallbacks();
    /// Shows the draft in the grid and enables Delete exactly when the grid has a selection.
    void refreshGrid();
    void select(std::optional<Uuid> id);
    void applySlotEdit(const ScheduledActivation& updated, bool repeatEveryDay);
    /// Fits the grid to the visible width and the zoom, and lines the weekday names up with it.
    void layoutGrid();

    QuorvelStore& store_;
    SchedulerPaneServices services_;
    ScheduleDraft draft_;
    double zoom_ = 1.0;

    QCheckBox* enableCheckbox_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    QWidget* headerRow_ = nullptr;
    WeekHeaderView* header_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    WeeklyScheduleGridView* grid_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QToolButton* helpButton_ = nullptr;

    QPointer<ActivationDetailsPopover> popover_;
    /// What the open popover's next commit edits: the activation as its last applied commit left it.
    std::optional<ScheduledActivation> popoverOriginal_;
};

}  // namespace quorvel::preferences
