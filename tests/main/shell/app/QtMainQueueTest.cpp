/*
 * Queues work on QtMainQueue from plain threads and processes Qt events on the test's thread until
 * it has run, checking thread, order and delay.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <mutex>
#include <thread>
#include <vector>

#include "main/shell/app/QtMainQueue.h"
#include "platform/dispatch/Timer.h"
#include "tests/main/shell/support/QtWait.h"

namespace quorvel::shell {
namespace {

TEST(QtMainQueueTest, WorkFromAnyThreadRunsOnTheGuiThreadInOrder) {
    QtMainQueue main;
    std::vector<int> ran;
    bool allOnGuiThread = true;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            main.async([&, i] {
                ran.push_back(i);
                allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
            });
        }
    });
    // The worker is finished before events are processed, so by then all 100 items are queued and
    // the order seen is the order posted.
    worker.join();
    ASSERT_TRUE(test::processEventsUntil([&] { return ran.size() == 100; }));
    EXPECT_TRUE(allOnGuiThread);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(QtMainQueueTest, DelayedWorkAndTimersRunNoEarlierThanDue) {
    QtMainQueue main;
    const auto& clock = main.clock();
    const double start = clock.monotonicNow();
    // Zero doubles as "has not run yet" in the wait below.
    double ranAt = 0;
    std::thread([&] { main.asyncAfter(0.05, [&] { ranAt = clock.monotonicNow(); }); }).join();
    int ticks = 0;
    dispatch::Timer timer(main, 0.01, 0.01, [&] { ++ticks; });
    ASSERT_TRUE(test::processEventsUntil([&] { return ranAt > 0 && ticks >= 3; }));
    // Only the lower bound is checked, since a loaded machine may run the work late.
    EXPECT_GE(ranAt - start, 0.05);
}

}  // namespace
}  // namespace quorvel::shell
