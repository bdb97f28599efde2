/*
 * Keeps a chain of delayed tasks on one low-priority queue: a look schedules the next once it is
 * done, so looks never overlap.
 */
#include "extension/TrafficCollection.h"

#include <sys/resource.h>
#include <unistd.h>

namespace quorvel::extension {

TrafficCollection::TrafficCollection(TrafficTotals& totals, std::function<void()> alsoEachTime)
    : totals_(totals), also_(std::move(alsoEachTime)), queue_("com.tarnwyk.quorvel.traffic") {
    // The nice value is the thread's own on Linux.
    queue_.async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice); });
    lookAfter(kInterval);
}

TrafficCollection::~TrafficCollection() { stopped_ = true; }

void TrafficCollection::lookAfter(dispatch::Seconds delay) {
    queue_.asyncAfter(delay, [this] {
        // The chain ends here after the destructor set the flag: no collection, no further look.
        if (stopped_) return;
        const bool collected = totals_.collectWhenClosed();
        if (also_) also_();
        lookAfter(collected ? kInterval : kQuietInterval);
    });
}

}  // namespace quorvel::extension
