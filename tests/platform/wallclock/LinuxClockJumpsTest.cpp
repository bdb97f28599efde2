/*
 * Checks that LinuxClockJumps reports a jump when logind announces the end of a sleep, and stays
 * silent once stopped. FakeLogind owns logind's bus name on a private bus and emits its signal.
 * The callback's effect is seen when the test pumps the main queue.
 */
#include "platform/wallclock/LinuxClockJumps.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>

#include "tests/support/PrivateBus.h"
#include "tests/support/PumpedQueue.h"
#include "tests/support/TempFolder.h"

namespace quorvel::wallclock {
namespace {

/// Plays logind's manager: announces sleep and wake-up.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        // Marking the connection as a bus client makes sd-bus send the Hello that a message bus
        // needs before it grants a name.
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0 || sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
    }
    ~FakeLogind() { sd_bus_flush_close_unref(bus_); }
    bool ready() const { return bus_ != nullptr; }
    void prepareForSleep(bool sleeping) {
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           static_cast<int>(sleeping));
        // Emitting may only queue the signal; no event loop runs here, so the flush makes sure it
        // is sent.
        sd_bus_flush(bus_);
    }

private:
    sd_bus* bus_ = nullptr;
};

TEST(LinuxClockJumpsTest, ReportsEachWakeFromSleepAndNothingAfterStop) {
    test::TempFolder folder;
    test::PrivateBus bus{folder.path()};
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    FakeLogind logind{bus.address()};
    ASSERT_TRUE(logind.ready());
    test::PumpedQueue main;
    LinuxClockJumps jumps{main, {.busAddress = bus.address(), .watchTimeChanges = false}};
    int wakes = 0;
    jumps.start([&] { ++wakes; });
    // A signal sent before the watch is in place would be lost, so the test waits first.
    ASSERT_TRUE(jumps.waitUntilIdle(10));

    logind.prepareForSleep(true);
    // The condition never holds, so the queue is pumped for the full 0.2 s and a wrong report
    // would be counted.
    main.pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(wakes, 0);  // going to sleep is no jump yet
    logind.prepareForSleep(false);
    EXPECT_TRUE(main.pumpUntil([&] { return wakes == 1; }));

    jumps.stop();
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    main.pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace quorvel::wallclock
