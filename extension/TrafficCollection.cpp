#include "extension/TrafficCollection.h"

#include <sys/resource.h>
#include <unistd.h>

namespace quorvel::extension {

TrafficCollection::TrafficCollection(TrafficTotals& totals, dispatch::Seconds interval)
    : queue_("com.tarnwyk.quorvel.traffic") {
    // The nice value is the thread's own on Linux.
    queue_.async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice); });
    timer_ = std::make_unique<dispatch::Timer>(queue_, interval, interval, [&totals] { totals.collectWhenClosed(); });
}

TrafficCollection::~TrafficCollection() {
    timer_->cancel();
    queue_.waitUntilIdle(5.0);
}

}  // namespace quorvel::extension
