/*
 * Builds filled-in sample records and collects the key names of a JSON object for tests of the
 * stored form. A test turns a sample into JSON and back and compares the result with the original,
 * or checks the written key names against a fixed set. The builders return fresh values and share
 * no state, so a test may change its copy freely.
 */
#pragma once

#include <set>
#include <string>

#include "main/core/AppEntry.h"
#include "main/core/ScheduledActivation.h"
#include "main/core/TrafficProfile.h"
#include "shared/StrictJson.h"

namespace quorvel::test {

/// Records with every field set to a value that differs from its default, so a field that is lost
/// or swapped on the way through a file shows.
inline AppEntry sampleEntry() {
    // Designated initialisers have to follow the order in which AppEntry declares its fields. The
    // byte counters all differ, so two swapped ones show, and the last is the largest 64-bit
    // signed value, which would be rounded if it passed through a double.
    return AppEntry{.id = "/usr/bin/curl",
                    .name = "curl",
                    .path = "/usr/bin/curl",
                    .isGroup = true,
                    .iconPath = "/usr/share/icons/curl.png",
                    .allowBlocking = false,
                    .isHidden = true,
                    .manuallyAdded = true,
                    .lastActivityDate = Date{700000000.123456789},
                    .lastBlockedAttemptDate = Date{700000001.5},
                    .sessionBytes = 1,
                    .dayBytes = 2,
                    .monthBytes = 3,
                    .loopbackSessionBytes = 4,
                    .loopbackDayBytes = 5,
                    .loopbackMonthBytes = 9223372036854775807,
                    .currentDownloadBps = 0,
                    .currentUploadBps = 0};
}

inline TrafficProfile sampleProfile() {
    TrafficProfile p;
    // parse() returns an optional that is dereferenced unchecked, so the text has to stay a valid
    // UUID.
    p.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    p.name = "Home/Wi-Fi";
    p.origin = ProfileOrigin::automatic;
    p.networkTypeDescription = "Wi-Fi";
    // The three id sets have no member in common, so a list written under another's key is
    // noticed.
    p.allowedAppIDs = {"/usr/bin/a", "quorvel.group.System"};
    p.blockedAppIDs = {"/usr/bin/b"};
    p.manuallyAddedAppIDs = {"/opt/c"};
    p.monitorTraffic = true;
    p.limitValue = 2.5;
    p.limitUnit = DataLimitUnit::mb;
    p.renewalPeriod = RenewalPeriod::weekly;
    p.warningRatio = 0.65;
    p.showInSelectionMenu = false;
    p.colorHex = "#2F80ED";
    p.usedBytes = 12345;
    // Negative and fractional: a date before the zero point must keep its sign and its fraction.
    p.lastResetDate = Date{-12.75};
    p.warningNotified = true;
    p.lockdownActive = true;
    p.lockdownOverridden = true;
    return p;
}

inline ScheduledActivation sampleActivation() {
    // The slots lie within a day and in order, so the constructor's clamping leaves them as given.
    // The three ids differ, which exposes a mix-up.
    return ScheduledActivation(*Uuid::parse("11111111-2222-3333-4444-555555555555"), 4, 100, 150,
                               *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                               *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
}

/// The keys of a JSON object.
inline std::set<std::string> keysOf(const json::Json& object) {
    // A set ignores the order of keys, so comparisons depend on the names alone.
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

}  // namespace quorvel::test
