#pragma once

#include <string>
#include <variant>

namespace quorvel {

/// What the popover's scheduler button shows. Held in memory only; two states are equal when they
/// are the same case with equal texts.
struct SchedulerButtonState {
    /// The scheduler is on and no window is active.
    struct Idle {
        std::string nextStart;
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    /// A window is active.
    struct Active {
        std::string currentEnd;
        std::string profileName;
        friend bool operator==(const Active&, const Active&) = default;
    };
    /// The scheduler is off or has no windows.
    struct Hidden {
        friend bool operator==(const Hidden&, const Hidden&) = default;
    };
    /// The user suspended the scheduler.
    struct Suspended {
        friend bool operator==(const Suspended&, const Suspended&) = default;
    };

    std::variant<Hidden, Idle, Active, Suspended> value;

    static SchedulerButtonState idle(std::string nextStart) { return {Idle{std::move(nextStart)}}; }
    static SchedulerButtonState active(std::string currentEnd, std::string profileName) {
        return {Active{std::move(currentEnd), std::move(profileName)}};
    }
    static SchedulerButtonState hidden() { return {Hidden{}}; }
    static SchedulerButtonState suspended() { return {Suspended{}}; }

    friend bool operator==(const SchedulerButtonState&, const SchedulerButtonState&) = default;
};

}  // namespace quorvel
