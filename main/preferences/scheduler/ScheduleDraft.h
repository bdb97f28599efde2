#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "main/core/ScheduledActivation.h"

namespace quorvel::preferences {

/// The Scheduler pane's working copy of the weekly schedule and of the scheduler switch, with an
/// undo history of whole-list snapshots and a one-activation clipboard. Edits change only the
/// draft; the pane writes it to the store when it commits. Every edit keeps a snapshot only when
/// it is applied, just before it changes the list: a rejected, cancelled or empty edit leaves the
/// history alone. Methods named "Slot" take a whole activation.
class ScheduleDraft {
public:
    static constexpr std::size_t kUndoLimit = 40;

    /// What became of a details-popover edit.
    enum class EditOutcome { applied, rejected, cancelled };
    struct EditResult {
        EditOutcome outcome = EditOutcome::rejected;
        /// What the popover's next edit counts as its original: the activation as this edit left
        /// it, or the old original when nothing was applied.
        ScheduledActivation nextOriginal;
        /// The block to select afterwards, when it changes.
        std::optional<Uuid> select;
    };
    /// Asked before a repetition removes `count` intersecting activations; true to go on.
    using ConfirmIntersections = std::function<bool(std::size_t count)>;

    /// The first window of `duration` slots free on the day from `preferredStart` on, then on
    /// each following day from midnight; the early part of the preferred day is never tried.
    /// The result has a fresh id and no repeat group.
    static std::optional<ScheduledActivation> findNearestFreeSlot(const std::vector<ScheduledActivation>& schedules,
                                                                  std::int64_t preferredWeekday,
                                                                  std::int64_t preferredStart, std::int64_t duration,
                                                                  std::optional<Uuid> profileID);

    const std::vector<ScheduledActivation>& schedules() const { return schedules_; }
    bool enabled() const { return enabled_; }
    const std::optional<ScheduledActivation>& clipboard() const { return clipboard_; }
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }

    /// Starts over from the store's values, forgetting the history (not the clipboard).
    void reload(std::vector<ScheduledActivation> schedules, bool enabled);
    void setEnabled(bool enabled) { enabled_ = enabled; }

    /// A list the grid built; `snapshot` keeps the current list for undo first.
    void applyGridChange(std::vector<ScheduledActivation> list, bool snapshot);
    void undo();
    void redo();

    /// An hour in the nearest free window from `weekday` and `slot` on; none when the week is
    /// full, and then nothing changes.
    std::optional<ScheduledActivation> add(std::int64_t weekday, std::int64_t slot);
    /// Removes the activation, or its whole repeat group when `wholeGroup` and it has one.
    void deleteSlot(const ScheduledActivation& activation, bool wholeGroup);
    void copySlot(const ScheduledActivation& activation) { clipboard_ = activation; }
    /// Copies, then removes the whole repeat group.
    void cutSlot(const ScheduledActivation& activation);
    /// A copy of the clipboard (its length and profile; a new id, no group) in the nearest free
    /// window; none with an empty clipboard or no room.
    std::optional<ScheduledActivation> pasteSlot(std::int64_t weekday, std::int64_t slot);
    /// Takes the activation out of its repeat group; false when it is not in the draft.
    bool unlinkSlot(const Uuid& id);

    /// One commit of the details popover. `updated` carries the id of `original`. Every day: seven
    /// copies share the group of `original` (or a new one), replacing `original`'s group and, once
    /// confirmed, every activation at an intersecting time on any day. Otherwise the activation is
    /// edited in place, or a group member leaves its group as the only survivor; both are refused
    /// when they would overlap another activation on the day.
    EditResult applySlotEdit(const ScheduledActivation& original, const ScheduledActivation& updated,
                             bool repeatEveryDay, const ConfirmIntersections& confirm);

private:
    void snapshot();

    std::vector<ScheduledActivation> schedules_;
    bool enabled_ = false;
    std::deque<std::vector<ScheduledActivation>> undo_;
    std::vector<std::vector<ScheduledActivation>> redo_;
    std::optional<ScheduledActivation> clipboard_;
};

}  // namespace quorvel::preferences
