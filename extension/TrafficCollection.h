#pragma once

#include <memory>

#include "extension/TrafficTotals.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Timer.h"

namespace quorvel::extension {

/// Collects the traffic totals at a steady interval when sockets closed, also while no application
/// asks, so closed sockets' counters go soon after they are final and each collection has few to
/// read. A collection reads every socket's counters and /proc: it runs on a thread of its own at a
/// lower processor priority, so it never holds up the verdicts, whose thread shares nothing with it.
class TrafficCollection {
public:
    static constexpr dispatch::Seconds kInterval = 1.0;
    /// Nice value of the collecting thread.
    static constexpr int kNice = 10;

    explicit TrafficCollection(TrafficTotals& totals, dispatch::Seconds interval = kInterval);
    /// A collection under way finishes first.
    ~TrafficCollection();
    TrafficCollection(const TrafficCollection&) = delete;
    TrafficCollection& operator=(const TrafficCollection&) = delete;

private:
    dispatch::SerialQueue queue_;
    std::unique_ptr<dispatch::Timer> timer_;
};

}  // namespace quorvel::extension
