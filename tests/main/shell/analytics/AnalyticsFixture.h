#pragma once

#include <gtest/gtest.h>

#include <string>

#include "main/core/QuorvelStore.h"
#include "tests/main/shell/support/StoreOnQueue.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::test {

/// An application's byte counters as a test sets them.
struct Counters {
    std::int64_t session = 0, day = 0, month = 0, loopbackMonth = 0;
};

/// A store on virtual time at 10:00 on Thursday 5 March 2026 in Berlin, with helpers that put
/// counters into it the way traffic would have.
class AnalyticsFixture : public ::testing::Test {
protected:
    ScopedTimeZone zone{"Europe/Berlin"};
    VirtualTime time{LocalCalendar(0).date(2026, 3, 5, 10, 0)};
    ManualQueue& main = time.makeQueue();
    StoreOnQueue state{main, time.makeQueue()};
    QuorvelStore& store = state.store;

    AppEntry& addApp(const std::string& id, const std::string& name, Counters counters, bool hidden = false) {
        AppEntry& entry = store.apps[id];
        entry.id = id;
        entry.name = name;
        entry.path = id;
        entry.isHidden = hidden;
        entry.sessionBytes = counters.session;
        entry.dayBytes = counters.day;
        entry.monthBytes = counters.month;
        entry.loopbackMonthBytes = counters.loopbackMonth;
        return entry;
    }
};

}  // namespace quorvel::test
