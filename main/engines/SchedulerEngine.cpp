/*
 * Compares the weekly schedule with the local time and reports the result to the store. The timer,
 * the store's change notification and clock jumps all lead to evaluateNow, which handles the cases
 * in order: off or empty, suspended, inside a window, outside. wasInActiveSlot_ and
 * stateBeforeSchedule_ carry what one evaluation learned to the next, so that the end of a run of
 * windows can be told from ordinary idle time. lastInputs_ separates changes that matter here from
 * the store's other announcements.
 */
#include "main/engines/SchedulerEngine.h"

#include <algorithm>

#include "main/core/QuorvelStore.h"

namespace quorvel::engines {

namespace {

constexpr dispatch::Seconds kEvaluationInterval = 10.0;

}  // namespace

SchedulerEngine::SchedulerEngine(Dependencies dependencies) : deps_(dependencies) {}

// The timer, observer and clock-jump callbacks hold a raw this, so they have to be ended before
// the members go.
SchedulerEngine::~SchedulerEngine() { stop(); }

void SchedulerEngine::start() {
    evaluateNow();
    timer_ = std::make_unique<dispatch::Timer>(deps_.main, kEvaluationInterval, kEvaluationInterval,
                                               [this] { evaluateNow(); });
    // A second start replaces the timer but keeps the existing observer; registering another would
    // lose the token needed to remove the first.
    if (!observer_) {
        observer_ = deps_.notificationCenter.observe(NotificationName::quorvelStateDidChange,
                                                     [this](const auto&) { onStateChanged(); });
    }
    deps_.clockJumps.start([this] { evaluateNow(); });
}

void SchedulerEngine::stop() {
    timer_.reset();
    if (observer_) deps_.notificationCenter.remove(*observer_);
    observer_.reset();
    deps_.clockJumps.stop();
}

void SchedulerEngine::toggleSuspend() {
    deps_.store.updateSettings([](AppSettings& s) { s.schedulerSuspended = !s.schedulerSuspended; });
    evaluateNow();
}

SchedulerEngine::Inputs SchedulerEngine::currentInputs() const {
    const auto& store = deps_.store;
    return {store.settings.schedulerEnabled, store.settings.schedulerSuspended, store.schedules};
}

// Before the first evaluation lastInputs_ is empty and compares unequal, so an announcement then
// leads to an evaluation.
void SchedulerEngine::onStateChanged() {
    // A manual switch inside a window suspends the scheduler without asking it; the button
    // should say so now, not at the next tick.
    if (currentInputs() != lastInputs_) evaluateNow();
}

void SchedulerEngine::evaluateNow() {
    auto& store = deps_.store;
    // Recorded before any call to the store. If the store announces a change while it is being
    // told the result, onStateChanged finds the inputs equal and does not evaluate again from
    // within.
    lastInputs_ = currentInputs();
    if (!store.settings.schedulerEnabled || store.schedules.empty()) {
        wasInActiveSlot_ = false;
        store.applySchedulerState(SchedulerButtonState::hidden(), std::nullopt);
        return;
    }
    // wasInActiveSlot_ is left alone, so a run interrupted by suspension still remembers the
    // earlier filtering state when the scheduler resumes.
    if (store.settings.schedulerSuspended) {
        store.applySchedulerState(SchedulerButtonState::suspended(), std::nullopt);
        return;
    }

    const LocalDateTime local = deps_.calendar.components(deps_.main.clock().now());
    const std::int64_t day = local.weekday;
    // Five-minute slots counted from midnight: 9:17 gives 9 * 12 + 17 / 5 = 111.
    const std::int64_t slot = local.hour * 12 + local.minute / ScheduledActivation::minutesPerSlot;

    // The end slot is exclusive: a window from 108 to 120 covers 9:00 up to, but not including,
    // 10:00. Where windows overlap, the first in the list wins.
    const auto active = std::find_if(store.schedules.begin(), store.schedules.end(), [&](const auto& a) {
        return a.weekday == day && a.startSlot <= slot && slot < a.endSlot;
    });
    if (active != store.schedules.end()) {
        // Taken on entry alone. Later evaluations would see filtering already switched on by the
        // schedule and mistake that for the user's state. Adjoining windows count as one run.
        if (!wasInActiveSlot_) {
            stateBeforeSchedule_ = store.isFilteringEnabled;
            wasInActiveSlot_ = true;
        }
        std::string profileName = "Automatic";
        if (active->profileID) {
            const auto profile = std::find_if(store.profiles.begin(), store.profiles.end(),
                                              [&](const TrafficProfile& p) { return p.id == *active->profileID; });
            if (profile != store.profiles.end()) profileName = profile->name;
        }
        // A copy: the store's reaction may replace its schedules.
        const ScheduledActivation window = *active;
        store.applySchedulerState(
            SchedulerButtonState::active(ScheduledActivation::formatSlot(window.endSlot), std::move(profileName)),
            window);
        return;
    }

    // The flag is cleared before the store is called, since the store may call back into an
    // evaluation.
    if (wasInActiveSlot_) {
        wasInActiveSlot_ = false;
        if (!stateBeforeSchedule_ && store.isFilteringEnabled) store.setFilteringEnabled(false, false, false);
    }
    store.applySchedulerState(SchedulerButtonState::idle(nextUpcomingStartDescription(day, slot, store.schedules)),
                              std::nullopt);
}

std::string SchedulerEngine::nextUpcomingStartDescription(std::int64_t weekday, std::int64_t currentSlot,
                                                          const std::vector<ScheduledActivation>& schedules) {
    constexpr std::int64_t week = 7 * ScheduledActivation::slotsPerDay;
    const ScheduledActivation* next = nullptr;
    std::int64_t best = 0;
    for (const auto& a : schedules) {
        // A weekday from an edited state file may lie outside the week; it never starts.
        if (!ScheduledActivation::weekdayName(a.weekday)) continue;
        // Slots until the start, with 7 added to keep the remainder from going negative. From
        // Wednesday (2) slot 111 to Monday (0) slot 108 it is 5 * 288 + 108 - 111 = 1437.
        std::int64_t distance = ((a.weekday - weekday + 7) % 7) * ScheduledActivation::slotsPerDay + a.startSlot -
                                currentSlot;
        // A start earlier today, such as 108 seen from 111, gives -3 and becomes 2013, its
        // distance next week.
        if (distance <= 0) distance += week;
        if (!next || distance < best) {
            next = &a;
            best = distance;
        }
    }
    if (!next) return "None";
    const std::string start = ScheduledActivation::formatSlot(next->startSlot);
    // The weekday alone is not enough: a start already past today means next week, and is shown
    // with its day name.
    if (next->weekday == weekday && next->startSlot > currentSlot) return "Today " + start;
    return std::string(ScheduledActivation::weekdayName(next->weekday)->substr(0, 3)) + " " + start;
}

}  // namespace quorvel::engines
