/*
 * Checks the hand-driven clock and queues that other tests rely on, and the repeating timer built
 * on them. Work runs only inside `drain` or `advance`, on the calling thread, so firing times can
 * be compared exactly and plain variables suffice.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/dispatch/Timer.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::test {
namespace {

TEST(VirtualTime, RunsDueWorkInDeadlineThenSubmissionOrderAcrossQueues) {
    VirtualTime time;
    ManualQueue& main = time.makeQueue();
    ManualQueue& save = time.makeQueue();
    std::string log;
    main.asyncAfter(2, [&] { log += "c"; });
    save.async([&] { log += "a"; });
    main.async([&] {
        log += "b";
        main.async([&] { log += "b2"; });  // submitted while draining: still runs now
    });
    save.asyncAfter(1, [&] { log += "x"; });

    // The count covers a, b and the nested b2; the two delayed items stay queued.
    EXPECT_EQ(time.drain(), 3);
    EXPECT_EQ(log, "abb2");
    EXPECT_EQ(time.advance(0.999), 0);
    // The clock reaches 2.999, past both deadlines. The item due at 1 runs before the one due at
    // 2, although it was submitted later and on another queue.
    EXPECT_EQ(time.advance(2), 2);
    EXPECT_EQ(log, "abb2xc");
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(VirtualTime, WorkSeesTheClockAtItsOwnDeadline) {
    VirtualTime time;
    ManualQueue& q = time.makeQueue();
    const Date start = time.now();
    double seenAt = -1;
    q.asyncAfter(3, [&] { seenAt = time.now().secondsSince(start); });
    time.advance(10);
    // One large step still stops at each deadline on the way, so the work reads 3 and not 10.
    EXPECT_DOUBLE_EQ(seenAt, 3);
    EXPECT_DOUBLE_EQ(time.now().secondsSince(start), 10);
}

TEST(Timer, FiresFirstAfterItsDelayThenEveryInterval) {
    VirtualTime time;
    ManualQueue& q = time.makeQueue();
    const Date start = time.now();
    std::vector<double> fired;
    dispatch::Timer timer(q, 0.5, 1.0, [&] { fired.push_back(time.now().secondsSince(start)); });

    time.advance(3.6);
    // The first delay sets the grid: 0.5, then one more second each time. The next deadline, 4.5,
    // lies beyond 3.6.
    EXPECT_EQ(fired, (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
    timer.cancel();
    time.advance(10);
    EXPECT_EQ(fired.size(), 4u);
}

TEST(Timer, DestructionStopsIt) {
    VirtualTime time;
    ManualQueue& q = time.makeQueue();
    int count = 0;
    {
        dispatch::Timer timer(q, 1, 1, [&] { ++count; });
        // A deadline that equals the new time counts as due, so the timer fires at 1 and at 2.
        time.advance(2);
    }
    time.advance(5);
    EXPECT_EQ(count, 2);
}

TEST(Timer, CancelFromItsOwnHandlerStopsFurtherFiring) {
    VirtualTime time;
    ManualQueue& q = time.makeQueue();
    int count = 0;
    dispatch::Timer* self = nullptr;
    dispatch::Timer timer(q, 1, 1, [&] {
        if (++count == 3) self->cancel();
    });
    // Set before the clock moves, and so before the handler can first use the pointer.
    self = &timer;
    time.advance(10);
    EXPECT_EQ(count, 3);
}

TEST(Timer, SkipsIntervalsThatAnOverrunningHandlerMissed) {
    VirtualTime time;
    ManualQueue& q = time.makeQueue();
    const Date start = time.now();
    std::vector<double> fired;
    dispatch::Timer timer(q, 1, 1, [&] {
        fired.push_back(time.now().secondsSince(start));
        if (fired.size() == 1) time.clock().advance(2.5);  // the handler "takes" 2.5 s
    });
    // The 2.5 seconds spent in the handler are part of these 5.1, not added to them; otherwise the
    // timer would also fire at 6 and 7.
    time.advance(5.1);
    // 1.0 runs until 3.5; the deadlines 2 and 3 are skipped, the grid continues at 4 and 5.
    EXPECT_EQ(fired, (std::vector<double>{1.0, 4.0, 5.0}));
}

}  // namespace
}  // namespace quorvel::test
