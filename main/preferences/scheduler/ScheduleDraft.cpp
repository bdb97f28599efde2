/*
 * Edits a list of scheduled activations in memory, with undo, redo and a one-entry clipboard.
 * History consists of whole copies of the list, so an operation calls snapshot() after its checks
 * have passed and before it touches schedules_. Adding and pasting share one search for free room,
 * while applySlotEdit() decides between repeating a block daily, changing a single block and
 * dissolving a group. The enabled flag is not part of the history.
 */
#include "main/preferences/scheduler/ScheduleDraft.h"

#include <algorithm>

#include "main/preferences/scheduler/ScheduleGridGeometry.h"

namespace quorvel::preferences {

namespace {

constexpr std::int64_t kSlotsPerDay = ScheduledActivation::slotsPerDay;
/// Add looks for a free hour.
constexpr std::int64_t kAddedSlots = 12;

// Ends are exclusive, so a block ending at slot 24 and one starting there do not overlap. Weekdays
// are ignored on purpose: this serves the daily repeat, whose copies land on all seven days.
bool timesOverlap(const ScheduledActivation& a, const ScheduledActivation& b) {
    return a.startSlot < b.endSlot && b.startSlot < a.endSlot;
}

}  // namespace

// Searches forward only: from the preferred start to the end of that day, then the following days
// from slot 0. Earlier slots of the preferred day are not tried. For 12 slots from slot 20, with
// 15 to 30 taken that day, the result is 30 to 42 if that is free. Returns none when no day has a
// long enough gap.
std::optional<ScheduledActivation> ScheduleDraft::findNearestFreeSlot(const std::vector<ScheduledActivation>& schedules,
                                                                      std::int64_t preferredWeekday,
                                                                      std::int64_t preferredStart,
                                                                      std::int64_t duration,
                                                                      std::optional<Uuid> profileID) {
    duration = std::clamp<std::int64_t>(duration, 1, kSlotsPerDay);
    const std::int64_t latest = kSlotsPerDay - duration;
    // The remainder of a negative number is negative in C++, so 7 is added before the second
    // modulo: -1 becomes 6.
    const std::int64_t firstDay = ((preferredWeekday % 7) + 7) % 7;
    for (std::int64_t k = 0; k < 7; ++k) {
        const std::int64_t day = (firstDay + k) % 7;
        const std::int64_t from = k == 0 ? std::clamp<std::int64_t>(preferredStart, 0, latest) : 0;
        for (std::int64_t s = from; s <= latest; ++s) {
            const bool taken = std::any_of(schedules.begin(), schedules.end(), [&](const auto& a) {
                return a.weekday == day && s < a.endSlot && a.startSlot < s + duration;
            });
            if (!taken) return ScheduledActivation(Uuid::random(), day, s, s + duration, profileID, std::nullopt);
        }
    }
    return std::nullopt;
}

// Old history has to go, or undo would bring back lists from before the reload. The clipboard
// survives.
void ScheduleDraft::reload(std::vector<ScheduledActivation> schedules, bool enabled) {
    schedules_ = std::move(schedules);
    enabled_ = enabled;
    undo_.clear();
    redo_.clear();
}

// Call this before changing schedules_, since it records the list as it stands. At the limit the
// oldest step is dropped, and redo is cleared because its lists no longer follow from the new
// state.
void ScheduleDraft::snapshot() {
    undo_.push_back(schedules_);
    if (undo_.size() > kUndoLimit) undo_.pop_front();
    redo_.clear();
}

void ScheduleDraft::applyGridChange(std::vector<ScheduledActivation> list, bool takeSnapshot) {
    // Without a snapshot both stacks stay as they are, so undo goes back to the last recorded
    // list, past this change.
    if (takeSnapshot) snapshot();
    schedules_ = std::move(list);
}

void ScheduleDraft::undo() {
    if (undo_.empty()) return;
    // The current list moves to the other stack and is refilled at once from undo_, so no copy is
    // made; redo() mirrors this.
    redo_.push_back(std::move(schedules_));
    schedules_ = std::move(undo_.back());
    undo_.pop_back();
}

void ScheduleDraft::redo() {
    if (redo_.empty()) return;
    undo_.push_back(std::move(schedules_));
    schedules_ = std::move(redo_.back());
    redo_.pop_back();
}

std::optional<ScheduledActivation> ScheduleDraft::add(std::int64_t weekday, std::int64_t slot) {
    auto found = findNearestFreeSlot(schedules_, weekday, slot, kAddedSlots, std::nullopt);
    // Leaving before the snapshot keeps a full week from adding an undo step that changes nothing.
    if (!found) return std::nullopt;
    snapshot();
    schedules_.push_back(*found);
    return found;
}

void ScheduleDraft::deleteSlot(const ScheduledActivation& activation, bool wholeGroup) {
    snapshot();
    if (wholeGroup && activation.repeatGroupID) {
        std::erase_if(schedules_, [&](const auto& a) { return a.repeatGroupID == activation.repeatGroupID; });
    } else {
        std::erase_if(schedules_, [&](const auto& a) { return a.id == activation.id; });
    }
}

// Cutting a group member removes its whole group, yet the clipboard holds just this one block.
// Pasting uses its length and profile, giving the new block a fresh ID and no group, and can be
// repeated.
void ScheduleDraft::cutSlot(const ScheduledActivation& activation) {
    clipboard_ = activation;
    deleteSlot(activation, true);
}

std::optional<ScheduledActivation> ScheduleDraft::pasteSlot(std::int64_t weekday, std::int64_t slot) {
    if (!clipboard_) return std::nullopt;
    auto found =
        findNearestFreeSlot(schedules_, weekday, slot, clipboard_->durationSlots(), clipboard_->profileID);
    if (!found) return std::nullopt;
    snapshot();
    schedules_.push_back(*found);
    return found;
}

bool ScheduleDraft::unlinkSlot(const Uuid& id) {
    const auto it = std::find_if(schedules_.begin(), schedules_.end(), [&](const auto& a) { return a.id == id; });
    if (it == schedules_.end()) return false;
    // The snapshot copies schedules_ without altering it, so the iterator stays valid. The other
    // members keep their group.
    snapshot();
    it->repeatGroupID.reset();
    return true;
}

ScheduleDraft::EditResult ScheduleDraft::applySlotEdit(const ScheduledActivation& original,
                                                       const ScheduledActivation& updated, bool repeatEveryDay,
                                                       const ConfirmIntersections& confirm) {
    const EditResult unchanged{EditOutcome::rejected, original, std::nullopt};
    if (repeatEveryDay) {
        const Uuid group = original.repeatGroupID.value_or(Uuid::random());
        std::vector<Uuid> intersecting;
        for (const auto& a : schedules_) {
            // Members of the block's own group are skipped because they are replaced below anyway.
            // An ungrouped block differs from any group value and so does count.
            if (a.id != original.id && a.repeatGroupID != group && timesOverlap(a, updated)) intersecting.push_back(a.id);
        }
        // Without a confirm callback, intersections count as declined. The question comes before
        // the snapshot, so cancelling leaves list and history alone.
        if (!intersecting.empty() && !(confirm && confirm(intersecting.size()))) {
            return {EditOutcome::cancelled, original, std::nullopt};
        }
        snapshot();
        std::erase_if(schedules_, [&](const auto& a) {
            return a.id == original.id || std::find(intersecting.begin(), intersecting.end(), a.id) != intersecting.end() ||
                   (original.repeatGroupID && a.repeatGroupID == original.repeatGroupID);
        });
        std::optional<Uuid> onEditedDay;
        // All seven copies get new IDs, so the caller needs the one for the edited day to find its
        // block again. For weekday 2 that is the third copy.
        for (std::int64_t day = 0; day < 7; ++day) {
            schedules_.emplace_back(Uuid::random(), day, updated.startSlot, updated.endSlot, updated.profileID, group);
            if (day == updated.weekday) onEditedDay = schedules_.back().id;
        }
        auto next = updated;
        next.repeatGroupID = group;
        // The edited block's id is gone; its copy on the same day stands in for it.
        return {EditOutcome::applied, next, onEditedDay};
    }

    if (!original.repeatGroupID) {
        const auto it =
            std::find_if(schedules_.begin(), schedules_.end(), [&](const auto& a) { return a.id == original.id; });
        if (it == schedules_.end()) return unchanged;
        // The block's own old position is left out of the check by its ID, so it can move by less
        // than its length.
        const bool blocked = std::any_of(schedules_.begin(), schedules_.end(),
                                         [&](const auto& a) { return a.id != updated.id && overlaps(a, updated); });
        if (blocked) return unchanged;
        const auto index = it - schedules_.begin();
        snapshot();
        schedules_[static_cast<std::size_t>(index)] = updated;
        return {EditOutcome::applied, updated, std::nullopt};
    }

    // A group member chosen "None": it survives alone, where the popover put it. The popover sends
    // its whole state, which may include a day or time refused earlier, so it is checked against
    // everything outside the group like any other edit.
    auto single = updated;
    single.repeatGroupID.reset();
    const bool blocked = std::any_of(schedules_.begin(), schedules_.end(), [&](const auto& a) {
        // The group's members cannot block the edit, because they are all erased once it is
        // accepted.
        return a.id != single.id && a.repeatGroupID != original.repeatGroupID && overlaps(a, single);
    });
    if (blocked) return unchanged;
    snapshot();
    std::erase_if(schedules_, [&](const auto& a) { return a.repeatGroupID == original.repeatGroupID; });
    schedules_.push_back(single);
    return {EditOutcome::applied, single, single.id};
}

}  // namespace quorvel::preferences
