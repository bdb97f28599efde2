/*
 * Keeps the work of all queues in one unsorted list and runs it item by item. drain() and
 * advance() both loop over runNextDueBy(), which picks the earliest item and moves the clock to
 * its deadline.
 */
#include "tests/support/VirtualTime.h"

#include <algorithm>

namespace quorvel::test {

VirtualTime::VirtualTime(Date start) : clock_(start) {}
VirtualTime::~VirtualTime() = default;

ManualQueue& VirtualTime::makeQueue() {
    queues_.push_back(std::make_unique<ManualQueue>(*this));
    return *queues_.back();
}

void VirtualTime::submit(dispatch::Seconds delay, dispatch::Work work) {
    items_.push_back(Item{clock_.monotonicNow() + delay, nextSequence_++, std::move(work)});
}

bool VirtualTime::runNextDueBy(dispatch::Seconds limit) {
    auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
    });
    if (next == items_.end() || next->deadline > limit) return false;
    if (next->deadline > clock_.monotonicNow()) clock_.advance(next->deadline - clock_.monotonicNow());
    // Taken out of the list before it runs, since work that submits more may reallocate items_ and
    // invalidate next.
    dispatch::Work work = std::move(next->work);
    items_.erase(next);
    work();
    return true;
}

int VirtualTime::drain() {
    int count = 0;
    while (runNextDueBy(clock_.monotonicNow())) ++count;
    return count;
}

// From 1000, advance(5) runs an item due at 1003; if that submits another with delay 1, it runs at
// 1004 in the same call, and the clock ends at 1005.
int VirtualTime::advance(dispatch::Seconds seconds) {
    const dispatch::Seconds target = clock_.monotonicNow() + std::max(seconds, 0.0);
    int count = 0;
    while (runNextDueBy(target)) ++count;
    if (target > clock_.monotonicNow()) clock_.advance(target - clock_.monotonicNow());
    return count + drain();
}

// Deadlines are monotonic, so the new date alone makes no item due.
int VirtualTime::setWallTime(Date date) {
    clock_.setWallTime(date);
    return drain();
}

std::size_t VirtualTime::pendingCount() const { return items_.size(); }

}  // namespace quorvel::test
