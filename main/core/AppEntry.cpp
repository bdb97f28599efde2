/*
 * Converts one application's record to and from JSON and picks its traffic counters by timeframe.
 * toJson and fromJson mirror each other key by key, so renaming a required key in just one of them
 * makes stored entries fail to load. The live rates take no part in this: they are zero after a
 * load, and totalCurrentBps sums them.
 */
#include "main/core/AppEntry.h"

#include "main/core/RecordCoding.h"
#include "main/core/Saturating.h"

namespace quorvel {

std::int64_t AppEntry::bytes(CounterTimeframe timeframe) const {
    switch (timeframe) {
        case CounterTimeframe::session: return sessionBytes;
        case CounterTimeframe::day: return dayBytes;
        case CounterTimeframe::month: return monthBytes;
    }
    // Reached only when the value matches none of the cases above. Leaving out a default case lets
    // a compiler that warns about unhandled enumerators point here when one is added.
    return 0;
}

std::int64_t AppEntry::loopbackBytes(CounterTimeframe timeframe) const {
    switch (timeframe) {
        case CounterTimeframe::session: return loopbackSessionBytes;
        case CounterTimeframe::day: return loopbackDayBytes;
        case CounterTimeframe::month: return loopbackMonthBytes;
    }
    return 0;
}

// A plain + on two large signed rates could overflow, which is undefined behaviour in C++, so the
// sum goes through the saturating helper.
std::int64_t AppEntry::totalCurrentBps() const { return saturating::add(currentDownloadBps, currentUploadBps); }

json::Json AppEntry::toJson() const {
    json::Json o = json::Json::object();
    o["id"] = id;
    o["name"] = name;
    o["path"] = path;
    o["isGroup"] = isGroup;
    if (iconPath) o["iconPath"] = *iconPath;
    o["allowBlocking"] = allowBlocking;
    o["isHidden"] = isHidden;
    o["manuallyAdded"] = manuallyAdded;
    o["lastActivityDate"] = json::fromStoredDate(lastActivityDate);
    // JSON has no number for infinity or NaN. This key is optional when read, so such a date is
    // left out and comes back as no date; lastActivityDate is required and therefore has to be
    // written every time.
    if (lastBlockedAttemptDate && std::isfinite(lastBlockedAttemptDate->secondsSinceReferenceDate)) {
        o["lastBlockedAttemptDate"] = json::fromDate(*lastBlockedAttemptDate);
    }
    o["sessionBytes"] = json::fromCount(sessionBytes);
    o["dayBytes"] = json::fromCount(dayBytes);
    o["monthBytes"] = json::fromCount(monthBytes);
    o["loopbackSessionBytes"] = json::fromCount(loopbackSessionBytes);
    o["loopbackDayBytes"] = json::fromCount(loopbackDayBytes);
    o["loopbackMonthBytes"] = json::fromCount(loopbackMonthBytes);
    return o;
}

AppEntry AppEntry::fromJson(const json::Json& object) {
    using namespace json;
    asObject(object, "app entry");
    AppEntry e;
    e.id = required(object, "id", asString);
    e.name = required(object, "name", asString);
    e.path = required(object, "path", asString);
    e.isGroup = required(object, "isGroup", asBool);
    e.iconPath = optional(object, "iconPath", asString);
    e.allowBlocking = required(object, "allowBlocking", asBool);
    e.isHidden = required(object, "isHidden", asBool);
    e.manuallyAdded = required(object, "manuallyAdded", asBool);
    e.lastActivityDate = required(object, "lastActivityDate", asDate);
    // An absent key gives an empty optional, which matches toJson leaving the key out.
    e.lastBlockedAttemptDate = optional(object, "lastBlockedAttemptDate", asDate);
    e.sessionBytes = required(object, "sessionBytes", asCount);
    e.dayBytes = required(object, "dayBytes", asCount);
    e.monthBytes = required(object, "monthBytes", asCount);
    e.loopbackSessionBytes = required(object, "loopbackSessionBytes", asCount);
    e.loopbackDayBytes = required(object, "loopbackDayBytes", asCount);
    e.loopbackMonthBytes = required(object, "loopbackMonthBytes", asCount);
    return e;
}

}  // namespace quorvel
