#include "platform/calendar/LocalCalendar.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quorvel {

namespace {

// About 300,000 years either way. A date read from a file may be any finite number; beyond this
// the conversion to time_t overflows and the year no longer fits the int arithmetic below.
constexpr double kFarthestUnixTime = 1e13;

std::tm localTm(Date date) {
    const double unix = std::clamp(std::floor(date.unixTime()), -kFarthestUnixTime, kFarthestUnixTime);
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

// Fraction of a second that `std::time_t` loses, kept so that readings round-trip.
double fraction(Date date) { return date.unixTime() - std::floor(date.unixTime()); }

Date fromTm(std::tm tm) {
    tm.tm_isdst = -1;
    const std::time_t t = ::mktime(&tm);
    return Date::fromUnixTime(static_cast<double>(t));
}

int mondayBased(int tmWeekday) { return (tmWeekday + 6) % 7; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

LocalCalendar::LocalCalendar(std::optional<int> firstWeekday)
    : firstWeekday_(firstWeekday && *firstWeekday >= 0 && *firstWeekday <= 6 ? *firstWeekday
                                                                              : localeFirstWeekday()) {}

int LocalCalendar::localeFirstWeekday() {
    locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!locale) return 0;
    int result = 0;
    const char* localeName = ::getenv("LC_ALL");
    if (!localeName || !*localeName) localeName = ::getenv("LC_TIME");
    if (!localeName || !*localeName) localeName = ::getenv("LANG");
    const bool saysNothing = !localeName || !*localeName || std::strcmp(localeName, "C") == 0 ||
                             std::strcmp(localeName, "POSIX") == 0 || std::strncmp(localeName, "C.", 2) == 0;
    if (!saysNothing) {
        // glibc gives the first weekday as a 1-based index from the week's reference day, which
        // is a Sunday (19971130) or a Monday (19971201).
        const auto base = static_cast<int>(reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale)));
        const int index = static_cast<unsigned char>(*::nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale));
        const int baseMondayBased = base == 19971201 ? 0 : 6;
        if (index >= 1 && index <= 7) result = (baseMondayBased + index - 1) % 7;
    }
    ::freelocale(locale);
    return result;
}

LocalDateTime LocalCalendar::components(Date date) const {
    const std::tm tm = localTm(date);
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min,         tm.tm_sec,     mondayBased(tm.tm_wday)};
}

Date LocalCalendar::date(int year, int month, int day, int hour, int minute, int second) const {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return fromTm(tm);
}

std::string LocalCalendar::dayKey(Date date) const {
    const LocalDateTime c = components(date);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buffer;
}

std::string LocalCalendar::monthKey(Date date, std::int64_t billStartDay) const {
    Date reference = date;
    if (components(date).day < billStartDay) reference = addingMonths(date, -1);
    const LocalDateTime c = components(reference);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-d%lld", c.year, c.month, static_cast<long long>(billStartDay));
    return buffer;
}

Date LocalCalendar::startOfDay(Date date) const {
    const LocalDateTime c = components(date);
    Date start = this->date(c.year, c.month, c.day);
    // When a daylight-saving change skips midnight, mktime moves the reading forward; when it
    // repeats an hour around midnight it may pick the later one. Either way the day starts at
    // the first moment whose reading falls on this day.
    if (start > date) start = date.addingSeconds(-fraction(date) - (c.hour * 3600.0 + c.minute * 60.0 + c.second));
    return start;
}

Date LocalCalendar::nextMidnight(Date date) const {
    const LocalDateTime c = components(date);
    return startOfDay(this->date(c.year, c.month, c.day + 1, 12));
}

Date LocalCalendar::startOfWeek(Date date) const {
    const LocalDateTime c = components(date);
    const int back = (c.weekday - firstWeekday_ + 7) % 7;
    return startOfDay(this->date(c.year, c.month, c.day - back, 12));
}

Date LocalCalendar::addingMonths(Date date, int months) const {
    const LocalDateTime c = components(date);
    const int total = c.year * 12 + (c.month - 1) + months;
    const int year = total / 12;
    const int month = total % 12 + 1;
    const int day = std::min(c.day, daysInMonth(year, month));
    return this->date(year, month, day, c.hour, c.minute, c.second).addingSeconds(fraction(date));
}

bool LocalCalendar::isSameDay(Date a, Date b) const { return dayKey(a) == dayKey(b); }

bool LocalCalendar::isSameWeek(Date a, Date b) const { return startOfWeek(a) == startOfWeek(b); }

bool LocalCalendar::isSameMonth(Date a, Date b) const {
    const LocalDateTime ca = components(a), cb = components(b);
    return ca.year == cb.year && ca.month == cb.month;
}

}  // namespace quorvel
