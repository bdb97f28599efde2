/*
 * Runs an event loop and a serial queue on real threads. A test submits work from one thread while
 * another runs the loop, waits until the loop is idle, and only then reads results or stops it.
 * Joining the threads before the final checks is what lets plain vectors and strings be used
 * without locks.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/EventLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::dispatch {
namespace {

TEST(EventLoop, RunsWorkFromOtherThreadsInSubmissionOrderPerThread) {
    EventLoop loop;
    std::vector<int> seen;
    std::thread runner([&] { loop.run(); });
    std::thread a([&] {
        // Only the loop's thread appends to `seen`, so the 500 items need no lock; the test reads
        // it after joining that thread.
        for (int i = 0; i < 500; ++i) loop.async([&seen, i] { seen.push_back(i); });
    });
    a.join();
    ASSERT_TRUE(loop.waitUntilIdle(30));
    loop.stop();
    runner.join();
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
}

TEST(EventLoop, DelayedWorkWaitsForItsDeadlineOnTheLoopsClock) {
    test::ManualClock clock;
    EventLoop loop(clock);
    std::atomic<int> ran{0};
    loop.asyncAfter(5, [&] { ++ran; });
    std::thread runner([&] { loop.run(); });

    loop.async([] {});
    // Returns true although the delayed item is still queued, so work that is not yet due does not
    // count against being idle.
    ASSERT_TRUE(loop.waitUntilIdle(30));
    EXPECT_EQ(ran.load(), 0);

    clock.advance(5);
    loop.async([] {});  // wakes the loop so it looks at the clock again
    ASSERT_TRUE(loop.waitUntilIdle(30));
    EXPECT_EQ(ran.load(), 1);
    loop.stop();
    runner.join();
}

TEST(EventLoop, CallsWatchHandlersOnTheLoopAndHonoursUnwatch) {
    EventLoop loop;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::string received;
    // The handler captures `id` by reference because `watch` returns it only after taking the
    // handler. The loop's thread starts later, so `id` is set before any call.
    EventLoop::WatchId id = loop.watch(fds[0], POLLIN, [&](short revents) {
        ASSERT_TRUE(revents & POLLIN);
        char buffer[16];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        received.append(buffer, n > 0 ? n : 0);
        // A stream may deliver the four bytes in pieces, so the handler collects them until the
        // word is complete.
        if (received == "ping") {
            loop.unwatch(id);
            loop.stop();
        }
    });
    std::thread runner([&] { loop.run(); });
    ASSERT_EQ(::write(fds[1], "ping", 4), 4);
    runner.join();
    EXPECT_EQ(received, "ping");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(EventLoop, WaitUntilIdleGivesUpAtItsBound) {
    EventLoop loop;  // never run: nothing completes
    loop.async([] {});
    EXPECT_FALSE(loop.waitUntilIdle(0.01));
}

TEST(SerialQueue, RunsSubmittedWorkBeforeItIsDestroyed) {
    std::vector<int> seen;
    std::thread::id worker;
    {
        // Declared inside the block so that its destructor runs before the checks. It has to
        // finish all 100 items first, and the captured variables outlive it.
        SerialQueue queue("com.quorvel.test");
        for (int i = 0; i < 100; ++i) queue.async([&, i] {
            seen.push_back(i);
            worker = std::this_thread::get_id();
        });
    }
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvel::dispatch
