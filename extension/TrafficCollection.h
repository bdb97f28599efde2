#pragma once

#include <atomic>
#include <functional>

#include "extension/TrafficTotals.h"
#include "platform/dispatch/SerialQueue.h"

namespace quorvel::extension {

/// Collects the traffic totals when sockets closed, also while no application asks, so closed
/// sockets' counters go soon after they are final and each collection has few to read: every
/// second while sockets close, less often while none do. A collection reads every socket's
/// counters and /proc: it runs on a thread of its own at a lower processor priority, so it never
/// holds up the verdicts, whose thread shares nothing with it.
class TrafficCollection {
public:
    static constexpr dispatch::Seconds kInterval = 1.0;
    /// Between looks while nothing closes. A burst that starts just after one fills a user's share
    /// of counters (65,536) only past 30,000 new sockets a second.
    static constexpr dispatch::Seconds kQuietInterval = 2.0;
    /// Nice value of the collecting thread.
    static constexpr int kNice = 10;

    /// `alsoEachTime`, when given, runs on the same thread after each look at the counters: other
    /// steady chores share its wake-ups, which cost more than the looks on an idle machine.
    explicit TrafficCollection(TrafficTotals& totals, std::function<void()> alsoEachTime = {});
    /// A collection under way finishes first.
    ~TrafficCollection();
    TrafficCollection(const TrafficCollection&) = delete;
    TrafficCollection& operator=(const TrafficCollection&) = delete;

private:
    void lookAfter(dispatch::Seconds delay);

    TrafficTotals& totals_;
    std::function<void()> also_;
    std::atomic<bool> stopped_{false};
    // Last, so its thread ends before anything it uses goes.
    dispatch::SerialQueue queue_;
};

}  // namespace quorvel::extension
