#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace quorvel::test {

/// A clock that only moves when a test moves it. Wall and monotonic time advance together.
/// Readable from other threads (a real loop driven by virtual time).
class ManualClock final : public dispatch::Clock {
public:
    explicit ManualClock(Date start = Date{800000000.0}) : wall_(start.secondsSinceReferenceDate) {}
    Date now() const override { return Date{wall_.load()}; }
    dispatch::Seconds monotonicNow() const override { return monotonic_.load(); }

    void advance(dispatch::Seconds seconds) {
        wall_.store(wall_.load() + seconds);
        monotonic_.store(monotonic_.load() + seconds);
    }
    /// Moves the wall clock alone, as a user or NTP changing the system time would.
    void setWallTime(Date date) { wall_.store(date.secondsSinceReferenceDate); }

private:
    std::atomic<double> wall_;
    std::atomic<double> monotonic_{1000.0};
};

class ManualQueue;

/// Virtual time for a set of manual queues sharing one clock. Nothing runs until the test calls
/// `drain()` or `advance()`; then due work of all queues runs on the test's thread in deadline
/// order (submission order among equal deadlines).
class VirtualTime {
public:
    explicit VirtualTime(Date start = Date{800000000.0});
    ~VirtualTime();

    ManualClock& clock() { return clock_; }
    Date now() const { return clock_.now(); }

    /// A new queue on this virtual time; it lives as long as this object.
    ManualQueue& makeQueue();

    /// Runs all work that is due now, including work that it submits for now. Returns the count.
    int drain();
    /// Moves time forward by `seconds`, running each item when its deadline is reached.
    int advance(dispatch::Seconds seconds);
    /// Sets the wall clock to `date` at the same monotonic time, then drains.
    int setWallTime(Date date);
    /// Number of items waiting, due or not.
    std::size_t pendingCount() const;

private:
    friend class ManualQueue;
    struct Item {
        dispatch::Seconds deadline;
        std::uint64_t sequence;
        dispatch::Work work;
    };
    void submit(dispatch::Seconds delay, dispatch::Work work);
    bool runNextDueBy(dispatch::Seconds limit);

    ManualClock clock_;
    std::vector<Item> items_;
    std::uint64_t nextSequence_ = 0;
    std::vector<std::unique_ptr<ManualQueue>> queues_;
};

/// A queue in virtual time. Submission is meant for the test's own thread.
class ManualQueue final : public dispatch::Queue {
public:
    explicit ManualQueue(VirtualTime& time) : time_(time) {}
    void async(dispatch::Work work) override { time_.submit(0, std::move(work)); }
    void asyncAfter(dispatch::Seconds delay, dispatch::Work work) override {
        time_.submit(delay > 0 ? delay : 0, std::move(work));
    }
    const dispatch::Clock& clock() const override { return time_.clock_; }

private:
    VirtualTime& time_;
};

}  // namespace quorvel::test
