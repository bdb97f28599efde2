#pragma once

#include "platform/dispatch/Date.h"

namespace quorvel::dispatch {

/// Durations and monotonic instants, in seconds.
using Seconds = double;

/// The one source of "now". Wall time is for what is stored and shown; monotonic time is for
/// intervals, cool-downs and watchdogs, so that a change of the system clock neither stalls nor
/// repeats them.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    /// Seconds since an arbitrary fixed origin; never goes backwards.
    virtual Seconds monotonicNow() const = 0;
};

/// The real clocks of the machine (CLOCK_REALTIME and CLOCK_MONOTONIC).
class SystemClock final : public Clock {
public:
    Date now() const override;
    Seconds monotonicNow() const override;

    /// The process-wide instance.
    static const SystemClock& shared();
};

}  // namespace quorvel::dispatch
