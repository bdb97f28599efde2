#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace quorvel::test {

/// A main queue for tests that run real threads: any thread may submit, and the work runs on the
/// test's own thread while it pumps. Delays follow the real monotonic clock.
class PumpedQueue final : public dispatch::Queue {
public:
    void async(dispatch::Work work) override { asyncAfter(0, std::move(work)); }
    void asyncAfter(dispatch::Seconds delay, dispatch::Work work) override {
        {
            std::lock_guard lock(mutex_);
            items_.push_back({clock().monotonicNow() + std::max(0.0, delay), sequence_++, std::move(work)});
        }
        changed_.notify_all();
    }
    const dispatch::Clock& clock() const override { return dispatch::SystemClock::shared(); }

    /// Runs due work on this thread until `condition` holds, at most `timeout` seconds. `each` runs
    /// between rounds (a test's stand-in for a periodic tick).
    bool pumpUntil(const std::function<bool()>& condition, double timeout = 10,
                   const std::function<void()>& each = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (true) {
            runDue();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (each) each();
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    /// Runs what is due now.
    void runDue() {
        while (true) {
            dispatch::Work work;
            {
                std::lock_guard lock(mutex_);
                const auto now = clock().monotonicNow();
                auto next = items_.end();
                for (auto it = items_.begin(); it != items_.end(); ++it) {
                    if (it->deadline <= now && (next == items_.end() || it->sequence < next->sequence)) next = it;
                }
                if (next == items_.end()) return;
                work = std::move(next->work);
                items_.erase(next);
            }
            work();
        }
    }

private:
    struct Item {
        dispatch::Seconds deadline;
        std::uint64_t sequence;
        dispatch::Work work;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
    std::uint64_t sequence_ = 0;
};

}  // namespace quorvel::test
