#pragma once

#include <compare>

namespace quorvel {

/// A point in wall-clock time: seconds since 2001-01-01 00:00:00 UTC, with fractions.
/// This is the unit the state file stores, so it is kept as a double to round-trip exactly.
struct Date {
    /// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double kUnixOffset = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static constexpr Date fromUnixTime(double unixSeconds) { return Date{unixSeconds - kUnixOffset}; }
    constexpr double unixTime() const { return secondsSinceReferenceDate + kUnixOffset; }

    constexpr Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    /// Seconds from `earlier` to this date (negative when this date is earlier).
    constexpr double secondsSince(Date earlier) const {
        return secondsSinceReferenceDate - earlier.secondsSinceReferenceDate;
    }

    friend constexpr auto operator<=>(Date, Date) = default;
};

}  // namespace quorvel
