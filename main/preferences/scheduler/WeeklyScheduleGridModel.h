#pragma once

#include <QPointF>
#include <QRectF>
#include <Qt>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/core/ScheduledActivation.h"
#include "main/preferences/scheduler/ScheduleGridGeometry.h"

namespace quorvel::preferences {

/// What the week grid does with the pointer, its context menu and its keys, without a widget.
///
/// The model never changes the owner's list itself: it builds the new list and reports it through
/// `onSchedulesChanged`; the owner applies it to its draft and hands the list back through
/// `schedules`. No gesture may leave two activations overlapping on a day; a step that would is
/// ignored and the block keeps its last accepted place. The callbacks named "Slot" pass a whole
/// activation. Main thread only.
class WeeklyScheduleGridModel {
public:
    struct Create {
        std::int64_t weekday;
        std::int64_t anchorSlot;
        Uuid id;
    };
    struct Move {
        Uuid id;
        std::int64_t grabOffsetSlots;
        std::vector<ScheduledActivation> original;
    };
    struct ResizeTop {
        Uuid id;
        std::vector<ScheduledActivation> original;
    };
    struct ResizeBottom {
        Uuid id;
        std::vector<ScheduledActivation> original;
    };
    using DragMode = std::variant<std::monostate, Create, Move, ResizeTop, ResizeBottom>;

    enum class MenuAction { inspect, cut, copy, unlink, remove, paste };
    /// One entry of the context menu; no action means a separator.
    struct MenuItem {
        std::string title;
        std::optional<MenuAction> action;
    };
    struct ContextMenu {
        std::vector<MenuItem> items;
        /// The cell a "Paste" item pastes at.
        std::optional<GridCell> pasteCell;
    };

    std::vector<ScheduledActivation> schedules;
    /// May name an activation that no longer exists (after an undo, for example).
    std::optional<Uuid> selectedID;

    /// A new list; the flag asks the owner to keep the current one for undo first.
    std::function<void(std::vector<ScheduledActivation>, bool)> onSchedulesChanged;
    std::function<void(std::optional<Uuid>)> onSelectionChanged;
    /// Open the details of an activation beside its block (grid coordinates).
    std::function<void(const ScheduledActivation&, QRectF)> onInspectSlot;
    std::function<void(const ScheduledActivation&)> onCopySlot;
    std::function<void(const ScheduledActivation&)> onCutSlot;
    std::function<void(std::int64_t weekday, std::int64_t slot)> onPasteAt;
    std::function<void(const ScheduledActivation&)> onUnlinkSlot;
    std::function<void()> onUndo;
    std::function<void()> onRedo;

    /// The grid's size changes with the widget and the zoom.
    void setSize(double width, double height, double timeAxisWidth = ScheduleGridGeometry::kTimeAxisWidth) {
        geometry_ = ScheduleGridGeometry(width, height, timeAxisWidth);
    }
    const ScheduleGridGeometry& geometry() const { return geometry_; }
    const DragMode& dragMode() const { return dragMode_; }

    /// A left-button press; `clickCount` 2 is the second press of a double click.
    void mouseDown(QPointF point, int clickCount);
    /// One step of a drag with the left button held.
    void mouseDragged(QPointF point);
    void mouseUp();

    /// Selects the block under the point (if any) and says what the menu offers there.
    ContextMenu contextMenu(QPointF point);
    /// The menu's actions; all but paste act on the selected activation and do nothing without one.
    void perform(MenuAction action, std::optional<GridCell> pasteCell = std::nullopt);

    /// A key press: Backspace or Delete with any modifiers deletes the selected block; Ctrl+C, X, V
    /// and Z copy, cut, paste and undo, Ctrl+Shift+Z redoes. False when the key means nothing here.
    bool keyPressed(int key, Qt::KeyboardModifiers modifiers);

    /// The selected activation, when the selection names one.
    const ScheduledActivation* selected() const;

private:
    void select(std::optional<Uuid> id);
    void report(std::vector<ScheduledActivation> list, bool snapshot);
    void dragCreate(const Create& create, GridCell cell);
    /// Moves or resizes the block `id` (and its repeat group) to `start`...`end`, on `weekday` when
    /// it has no group; ignored when that would overlap.
    void placeBlock(const Uuid& id, std::optional<std::int64_t> weekday, std::int64_t start, std::int64_t end);

    ScheduleGridGeometry geometry_{678, 344};
    DragMode dragMode_;
    /// Whether the current move or resize has reported its first accepted step, which keeps the
    /// list as it was before the gesture for undo.
    bool gestureRecorded_ = false;
};

}  // namespace quorvel::preferences
