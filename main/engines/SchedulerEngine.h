#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/core/NotificationCenter.h"
#include "main/core/ScheduledActivation.h"
#include "main/core/StoreCollaborators.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/wallclock/ClockJumps.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::engines {

/// Turns the weekly schedule into action. Every 10 s, whenever the schedule, the scheduler switch
/// or its suspension changes, and at once after the wall clock jumped (a wake from sleep, a change
/// of the system time), it finds the window that covers the local moment, remembers whether
/// filtering was on before a run of windows began, switches filtering off again at the end of the
/// run when it was off before, and hands the popover's button state and the window to the store,
/// which switches filtering on and applies the window's profile.
///
/// Main queue only. The store, the calendar, the notification centre and the clock-jump source
/// must outlive the engine.
class SchedulerEngine final : public StoreScheduler {
public:
    struct Dependencies {
        dispatch::Queue& main;
        QuorvelStore& store;
        const LocalCalendar& calendar;
        NotificationCenter& notificationCenter;
        wallclock::ClockJumps& clockJumps;
    };

    explicit SchedulerEngine(Dependencies dependencies);
    ~SchedulerEngine() override;
    SchedulerEngine(const SchedulerEngine&) = delete;
    SchedulerEngine& operator=(const SchedulerEngine&) = delete;

    /// Evaluates once, then every 10 s and on every change until `stop()`.
    void start();
    void stop();
    /// One evaluation; the store may be called back before this returns.
    void evaluateNow() override;
    /// The popover's scheduler button: flips the suspension and evaluates.
    void toggleSuspend();

    /// The popover's "next start" text for the local `weekday` (0 = Monday) and five-minute `slot`:
    /// "Today 9:00 AM", "Tue 9:00 AM", or "None" without activations. A start at the current slot
    /// or earlier counts as next week's. Activations with a weekday outside 0...6 are left out.
    static std::string nextUpcomingStartDescription(std::int64_t weekday, std::int64_t currentSlot,
                                                    const std::vector<ScheduledActivation>& schedules);

    bool wasInActiveSlot() const { return wasInActiveSlot_; }

private:
    /// What an evaluation depends on besides the time: when the store announces a change of it,
    /// the engine evaluates at once.
    struct Inputs {
        bool enabled = false;
        bool suspended = false;
        std::vector<ScheduledActivation> schedules;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };
    Inputs currentInputs() const;
    void onStateChanged();

    Dependencies deps_;
    bool wasInActiveSlot_ = false;
    bool stateBeforeSchedule_ = false;
    std::optional<Inputs> lastInputs_;
    std::unique_ptr<dispatch::Timer> timer_;
    std::optional<NotificationCenter::Token> observer_;
};

}  // namespace quorvel::engines
