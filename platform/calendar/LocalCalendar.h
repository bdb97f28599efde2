#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dispatch/Date.h"

namespace quorvel {

/// A wall-clock reading in the local time zone.
struct LocalDateTime {
    int year = 2001;
    int month = 1;  // 1...12
    int day = 1;    // 1...31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 0 = Monday ... 6 = Sunday
};

/// The user's Gregorian calendar in the local time zone (the C library's, so TZ is honoured;
/// tests pin it with tests/support/ScopedTimeZone.h). Days begin at local midnight, or at the
/// first moment after it on days when a daylight-saving change skips midnight.
class LocalCalendar {
public:
    /// `firstWeekday` is 0 = Monday ... 6 = Sunday; by default the locale's (LC_TIME, LANG),
    /// Monday when the locale says nothing.
    explicit LocalCalendar(std::optional<int> firstWeekday = std::nullopt);

    LocalDateTime components(Date date) const;
    /// The date of a local wall-clock reading; out-of-range fields are normalised (day 32 is the
    /// 1st of the next month). A reading that a daylight-saving change skips moves forward.
    Date date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;

    /// "yyyy-MM-dd" of the local day.
    std::string dayKey(Date date) const;
    /// "yyyy-MM" of the billing month, then "-d" and the billing day: the month of `date`, or of
    /// one month earlier while the day of the month is still below `billStartDay`.
    std::string monthKey(Date date, std::int64_t billStartDay) const;

    Date startOfDay(Date date) const;
    /// The start of the following local day.
    Date nextMidnight(Date date) const;
    /// The start of the local week that holds `date`.
    Date startOfWeek(Date date) const;
    /// `date` moved by whole calendar months, the day of the month lowered to the last day of
    /// the target month where needed (31 March minus one month is 28 or 29 February).
    Date addingMonths(Date date, int months) const;

    bool isSameDay(Date a, Date b) const;
    bool isSameWeek(Date a, Date b) const;
    bool isSameMonth(Date a, Date b) const;

    int firstWeekday() const { return firstWeekday_; }
    /// The first day of the week of the environment's locale, 0 = Monday ... 6 = Sunday.
    static int localeFirstWeekday();

private:
    int firstWeekday_;
};

}  // namespace quorvel
