/*
 * Turns presses, drags, menu choices and keys on the week grid into new activation lists or
 * requests, sent out through callbacks. A press picks up a block or makes one and, unless it is a
 * double click, leaves in `dragMode_` what the following drag steps do until the release clears
 * it. A drag step works out a place from the cell under the pointer, applies it to a copy of
 * `schedules`, and drops that copy when nothing changed or a moved block would overlap another.
 * Steps start from `schedules`, so the owner has to put a reported list there before the next one
 * arrives.
 */
#include "main/preferences/scheduler/WeeklyScheduleGridModel.h"

#include <algorithm>
#include <cmath>

namespace quorvel::preferences {

namespace {

constexpr std::int64_t kSlotsPerDay = ScheduledActivation::slotsPerDay;
/// A double click on empty ground makes an hour.
constexpr std::int64_t kDoubleClickSlots = 12;
/// Monday 9:00, where Ctrl+V pastes without a selection.
constexpr GridCell kDefaultPasteCell{0, 108};

std::optional<std::size_t> indexOf(const std::vector<ScheduledActivation>& list, const Uuid& id) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return i;
    }
    return std::nullopt;
}

/// Whether any activation marked in `moved` overlaps one that is not.
bool collides(const std::vector<ScheduledActivation>& list, const std::vector<bool>& moved) {
    // Only pairs of one moved and one unmoved activation are compared, so an overlap that already
    // exists between two untouched blocks does not stop a gesture elsewhere.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!moved[i]) continue;
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (!moved[j] && overlaps(list[i], list[j])) return true;
        }
    }
    return false;
}

// The candidate must not be in the list yet: nothing here leaves it out by its id.
bool collidesWithAny(const std::vector<ScheduledActivation>& list, const ScheduledActivation& candidate) {
    return std::any_of(list.begin(), list.end(), [&](const auto& other) { return overlaps(candidate, other); });
}

}  // namespace

// The pointer leads into `schedules` and is good only until that list is replaced; copy the
// activation before running a callback. A selection that names a vanished activation gives
// nullptr, like no selection.
const ScheduledActivation* WeeklyScheduleGridModel::selected() const {
    if (!selectedID) return nullptr;
    const auto index = indexOf(schedules, *selectedID);
    return index ? &schedules[*index] : nullptr;
}

// Tells the listener even when the id is the one already selected; `selectedID` is set first, so
// the listener sees the new value.
void WeeklyScheduleGridModel::select(std::optional<Uuid> id) {
    selectedID = id;
    if (onSelectionChanged) onSelectionChanged(id);
}

void WeeklyScheduleGridModel::report(std::vector<ScheduledActivation> list, bool snapshot) {
    if (onSchedulesChanged) onSchedulesChanged(std::move(list), snapshot);
}

void WeeklyScheduleGridModel::mouseDown(QPointF point, int clickCount) {
    dragMode_ = {};
    gestureRecorded_ = false;
    const auto cell = geometry_.cellAt(point);
    if (const auto hit = geometry_.blockAt(point, schedules)) {
        // A copy, because the selection callback below may replace `schedules`, and the rest of
        // the press still needs the block as it was hit.
        const ScheduledActivation block = schedules[*hit];
        select(block.id);
        const QRectF rect = geometry_.rectFor(block);
        if (clickCount == 2) {
            if (onInspectSlot) onInspectSlot(block, rect);
            return;
        }
        // The top band wins, so a block too short for a middle can still be stretched upwards.
        if (std::abs(point.y() - rect.top()) <= ScheduleGridGeometry::kEdgeGrab) {
            dragMode_ = ResizeTop{block.id, schedules};
        } else if (std::abs(point.y() - rect.bottom()) <= ScheduleGridGeometry::kEdgeGrab) {
            dragMode_ = ResizeBottom{block.id, schedules};
        } else if (cell) {
            // The offset keeps the grabbed row under the pointer: a block from slot 108 grabbed at
            // slot 112 gives 4, so dragging to slot 120 puts its start at 116 and not at 120.
            dragMode_ = Move{block.id, cell->slot - block.startSlot, schedules};
        }
        return;
    }
    select(std::nullopt);
    if (!cell) return;
    const std::int64_t length = clickCount == 2 ? kDoubleClickSlots : 1;
    // The end is exclusive and cut at midnight: twelve slots from slot 280 would end at 292 and
    // are shortened to 288.
    const ScheduledActivation created(Uuid::random(), cell->weekday, cell->slot,
                                      std::min(cell->slot + length, kSlotsPerDay), std::nullopt, std::nullopt);
    if (collidesWithAny(schedules, created)) return;
    // Selection and drag mode are set before the report, as the owner may hand the list back and
    // repaint while the callback is still running.
    selectedID = created.id;
    if (clickCount != 2) dragMode_ = Create{cell->weekday, cell->slot, created.id};
    auto list = schedules;
    list.push_back(created);
    report(std::move(list), true);
}

void WeeklyScheduleGridModel::mouseDragged(QPointF point) {
    const auto cell = geometry_.cellAt(point);
    // Where the geometry finds no cell the step is skipped and the block waits at its last place;
    // the gesture goes on when the pointer returns.
    if (!cell) return;
    if (const auto* create = std::get_if<Create>(&dragMode_)) {
        dragCreate(*create, *cell);
        return;
    }
    const Uuid* id = nullptr;
    if (const auto* move = std::get_if<Move>(&dragMode_)) id = &move->id;
    if (const auto* top = std::get_if<ResizeTop>(&dragMode_)) id = &top->id;
    if (const auto* bottom = std::get_if<ResizeBottom>(&dragMode_)) id = &bottom->id;
    if (!id) return;
    // Looked up again at each step, since the owner replaces the list between steps and the block
    // may have changed its index or be gone.
    const auto index = indexOf(schedules, *id);
    if (!index) return;
    const ScheduledActivation block = schedules[*index];
    if (const auto* move = std::get_if<Move>(&dragMode_)) {
        const std::int64_t length = block.durationSlots();
        // Clamping the start keeps the length whole at both ends of the day: a block of 12 slots
        // can start at 276 at the latest, and then ends at 288.
        const std::int64_t start = std::clamp<std::int64_t>(cell->slot - move->grabOffsetSlots, 0, kSlotsPerDay - length);
        placeBlock(block.id, cell->weekday, start, start + length);
    } else if (std::holds_alternative<ResizeTop>(dragMode_)) {
        // The end stays put and the start stops one slot before it, so pulling the top edge below
        // the bottom leaves a block of one slot instead of an inverted one.
        placeBlock(block.id, std::nullopt, std::max<std::int64_t>(std::min(cell->slot, block.endSlot - 1), 0),
                   block.endSlot);
    } else {
        // The slot under the pointer belongs to the block, hence the + 1: pointing at slot 119
        // ends it at 120. It never gets shorter than one slot.
        placeBlock(block.id, std::nullopt, block.startSlot,
                   std::max(std::min(cell->slot + 1, kSlotsPerDay), block.startSlot + 1));
    }
}

// Stretches the new block between the slot of the press and the pointer, in either direction. Only
// the slot of `cell` counts, so a sideways drag leaves the block on its day. With the press at 108
// and the pointer at 100, the block runs from 100 to 109 and still holds the pressed slot.
void WeeklyScheduleGridModel::dragCreate(const Create& create, GridCell cell) {
    const auto index = indexOf(schedules, create.id);
    if (!index) return;
    const std::int64_t lo = std::min(cell.slot, create.anchorSlot);
    const std::int64_t hi = std::max(cell.slot, create.anchorSlot);
    auto list = schedules;
    auto& block = list[*index];
    block.startSlot = lo;
    block.endSlot = std::max(std::min(hi + 1, kSlotsPerDay), lo + 1);
    if (list == schedules) return;
    std::vector<bool> moved(list.size(), false);
    moved[*index] = true;
    // Only the resulting place is checked, not the way there; a refused step leaves the block at
    // its last accepted size.
    if (collides(list, moved)) return;
    // The snapshot taken when the block was made covers the whole gesture.
    report(std::move(list), false);
}

void WeeklyScheduleGridModel::placeBlock(const Uuid& id, std::optional<std::int64_t> weekday, std::int64_t start,
                                         std::int64_t end) {
    auto list = schedules;
    const auto index = indexOf(list, id);
    if (!index) return;
    const auto group = list[*index].repeatGroupID;
    std::vector<bool> moved(list.size(), false);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Passes the block itself and, when it has a group, the other members of that group;
        // without a group nothing else may move.
        if (i != *index && (!group || list[i].repeatGroupID != group)) continue;
        moved[i] = true;
        list[i].startSlot = start;
        list[i].endSlot = end;
        // The copies of a repeated window keep their days: only the time follows the pointer.
        if (!group && weekday) list[i].weekday = *weekday;
    }
    // The pointer often moves within one slot. Such a step is not reported and leaves
    // `gestureRecorded_` unset, so pressing a block without moving it makes no undo step.
    if (list == schedules) return;
    // Every copy is checked on its own day, so moving a repeated window never lands one of its
    // copies on top of another activation.
    if (collides(list, moved)) return;
    // The first accepted step keeps the list from before the gesture, so one undo takes back the
    // whole move or resize and nothing before it.
    const bool snapshot = !gestureRecorded_;
    gestureRecorded_ = true;
    report(std::move(list), snapshot);
}

// The next move or resize has to take its own undo snapshot. `mouseDown` clears the same two
// fields, so a gesture whose release never arrived does not run into the next.
void WeeklyScheduleGridModel::mouseUp() {
    dragMode_ = {};
    gestureRecorded_ = false;
}

WeeklyScheduleGridModel::ContextMenu WeeklyScheduleGridModel::contextMenu(QPointF point) {
    if (const auto hit = geometry_.blockAt(point, schedules)) {
        // Read before `select`, whose callback may replace the list and make the index stale.
        const bool grouped = schedules[*hit].repeatGroupID.has_value();
        select(schedules[*hit].id);
        ContextMenu menu;
        menu.items = {{"Get information...", MenuAction::inspect}, {"", std::nullopt}, {"Cut", MenuAction::cut},
                      {"Copy", MenuAction::copy}};
        if (grouped) menu.items.push_back({"Unlink", MenuAction::unlink});
        menu.items.push_back({"", std::nullopt});
        menu.items.push_back({"Delete", MenuAction::remove});
        return menu;
    }
    // Empty ground keeps the selection and offers only Paste, tied to this cell; a point outside
    // the cells gives a menu without items.
    if (const auto cell = geometry_.cellAt(point)) return {{{"Paste", MenuAction::paste}}, cell};
    return {};
}

void WeeklyScheduleGridModel::perform(MenuAction action, std::optional<GridCell> pasteCell) {
    // Paste comes first because it needs a cell and no selection; without a cell it does nothing.
    if (action == MenuAction::paste) {
        if (pasteCell && onPasteAt) onPasteAt(pasteCell->weekday, pasteCell->slot);
        return;
    }
    const auto* current = selected();
    if (!current) return;
    const ScheduledActivation activation = *current;  // the callbacks may replace the list
    switch (action) {
        case MenuAction::inspect:
            if (onInspectSlot) onInspectSlot(activation, geometry_.rectFor(activation));
            break;
        case MenuAction::cut:
            // The model removes nothing on a cut: taking the activation out of the list is left to
            // the listener.
            if (onCutSlot) onCutSlot(activation);
            break;
        case MenuAction::copy:
            if (onCopySlot) onCopySlot(activation);
            break;
        case MenuAction::unlink:
            if (onUnlinkSlot) onUnlinkSlot(activation);
            break;
        case MenuAction::remove: {
            // Only this block goes, also when it belongs to a repeat group.
            selectedID.reset();
            auto list = schedules;
            std::erase_if(list, [&](const auto& a) { return a.id == activation.id; });
            // Reported with the snapshot flag, so a deletion is an undo step of its own.
            report(std::move(list), true);
            break;
        }
        case MenuAction::paste: break;
    }
}

bool WeeklyScheduleGridModel::keyPressed(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        perform(MenuAction::remove);
        return true;
    }
    // Leaves out modifiers such as the keypad's, which would otherwise make the exact comparisons
    // below fail.
    const auto held = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == Qt::ControlModifier) {
        switch (key) {
            case Qt::Key_C: perform(MenuAction::copy); return true;
            case Qt::Key_X: perform(MenuAction::cut); return true;
            case Qt::Key_V: {
                const auto* current = selected();
                // With a selection the paste goes right behind it, on the same day: a selected
                // block from 108 to 120 gives slot 120.
                const GridCell at = current ? GridCell{current->weekday, current->endSlot} : kDefaultPasteCell;
                if (onPasteAt) onPasteAt(at.weekday, at.slot);
                return true;
            }
            case Qt::Key_Z:
                if (onUndo) onUndo();
                return true;
            default: return false;
        }
    }
    if (held == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Z) {
        if (onRedo) onRedo();
        return true;
    }
    return false;
}

}  // namespace quorvel::preferences
