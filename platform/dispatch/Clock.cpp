/*
 * Reads the machine's clocks through std::chrono as fractional seconds: system_clock, shifted from
 * the Unix epoch to the origin of Date, for wall time, and steady_clock for intervals.
 */
#include "platform/dispatch/Clock.h"

#include <chrono>

namespace quorvel::dispatch {

Date SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnixTime(std::chrono::duration<double>(since).count());
}

Seconds SystemClock::monotonicNow() const {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

const SystemClock& SystemClock::shared() {
    static const SystemClock clock;
    return clock;
}

}  // namespace quorvel::dispatch
