/*
 * Translates between one activation and the item indexes of five choices. initialChoices() turns
 * the activation into indexes, and change() turns indexes back into an activation, which it stores
 * as the base of the next change. Both clamp what they are given, so out-of-range slots or indexes
 * still lead to a selectable item.
 */
#include "main/preferences/scheduler/ActivationEditor.h"

#include <algorithm>

namespace quorvel::preferences {

namespace {
constexpr int kSlotsPerDay = static_cast<int>(ScheduledActivation::slotsPerDay);
}

ActivationEditor::ActivationEditor(ScheduledActivation activation, std::vector<TrafficProfile> profiles)
    : activation_(std::move(activation)), profiles_(std::move(profiles)) {}

std::vector<std::string> ActivationEditor::dayItems() {
    return {ScheduledActivation::weekdayNames.begin(), ScheduledActivation::weekdayNames.end()};
}

std::vector<std::string> ActivationEditor::beginItems() {
    std::vector<std::string> items;
    for (int slot = 0; slot < kSlotsPerDay; ++slot) items.push_back(ScheduledActivation::formatSlot(slot));
    return items;
}

std::vector<std::string> ActivationEditor::endItems() {
    std::vector<std::string> items;
    for (int slot = 1; slot <= kSlotsPerDay; ++slot) items.push_back(ScheduledActivation::formatSlot(slot));
    return items;
}

std::vector<std::string> ActivationEditor::profileItems() const {
    std::vector<std::string> items{"Automatic"};
    for (const auto& profile : profiles_) items.push_back(profile.name);
    return items;
}

std::vector<std::string> ActivationEditor::repeatItems() { return {"None", "Every day"}; }

// Ends shift by one because End item 0 is slot 1: an endSlot of 24 selects index 23. A profile ID
// missing from the list leaves the profile choice at its default 0, and the next change() then
// stores no profile.
ActivationEditor::Choices ActivationEditor::initialChoices() const {
    Choices choices;
    choices.day = activation_.weekday >= 0 && activation_.weekday <= 6 ? static_cast<int>(activation_.weekday) : -1;
    choices.begin = static_cast<int>(std::clamp<std::int64_t>(activation_.startSlot, 0, kSlotsPerDay - 1));
    choices.end = static_cast<int>(std::clamp<std::int64_t>(activation_.endSlot - 1, 0, kSlotsPerDay - 1));
    if (activation_.profileID) {
        const auto it = std::find_if(profiles_.begin(), profiles_.end(),
                                     [&](const auto& p) { return p.id == *activation_.profileID; });
        if (it != profiles_.end()) choices.profile = 1 + static_cast<int>(it - profiles_.begin());
    }
    choices.repeat = activation_.repeatGroupID ? 1 : 0;
    return choices;
}

ActivationEditor::Commit ActivationEditor::change(const Choices& choices) {
    auto edited = activation_;
    if (choices.day >= 0 && choices.day <= 6) edited.weekday = choices.day;
    const int begin = std::clamp(choices.begin, 0, kSlotsPerDay - 1);
    int end = std::clamp(choices.end, 0, kSlotsPerDay - 1) + 1;
    // Begin 30 with End index 20 means end slot 21, which is too early, so the end becomes 31 and
    // the returned index 30.
    if (begin >= end) end = std::min(begin + 1, kSlotsPerDay);
    edited.startSlot = begin;
    edited.endSlot = end;
    // For choice 0 this wraps to a huge number; the test for at least 1 below rejects it before it
    // is used as an index.
    const auto profileIndex = static_cast<std::size_t>(choices.profile - 1);
    edited.profileID = choices.profile >= 1 && profileIndex < profiles_.size()
                           ? std::optional<Uuid>(profiles_[profileIndex].id)
                           : std::nullopt;
    // Kept whether or not the owner accepts the result. The repeat choice travels as a flag, and
    // repeatGroupID stays untouched here.
    activation_ = edited;
    return {edited, choices.repeat == 1, end - 1};
}

}  // namespace quorvel::preferences
