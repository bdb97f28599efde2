#pragma once

#include <functional>

namespace quorvel::wallclock {

/// Tells when the wall clock may have jumped against the monotonic one: the machine woke from
/// sleep, or the system time was set. Whoever turns the wall clock into local weekdays and
/// times then looks again at once rather than at its next tick.
class ClockJumps {
public:
    virtual ~ClockJumps() = default;
    /// `onJump` runs on the main queue after each jump until `stop()`. Main queue.
    virtual void start(std::function<void()> onJump) = 0;
    virtual void stop() = 0;
};

}  // namespace quorvel::wallclock
