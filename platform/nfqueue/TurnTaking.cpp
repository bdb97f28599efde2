#include "platform/nfqueue/TurnTaking.h"

namespace quorvel::nfqueue {

TurnTaking::TurnTaking(dispatch::Queue& thread, Steps steps, Bounds bounds)
    : thread_(thread), steps_(std::move(steps)), bounds_(bounds) {}

void TurnTaking::wake() {
    bool more = steps_.takeIn(bounds_.takeIn, turns_);
    turns_.serve(bounds_.judge, steps_.judge);
    // What came while these were judged is in the socket: nothing waits only when it is empty now.
    if (!more && turns_.empty()) more = steps_.takeIn(bounds_.takeIn, turns_) || !turns_.empty();
    if (more || !turns_.empty()) {
        if (!comingBack_) {
            comingBack_ = true;
            thread_.async([this] {
                comingBack_ = false;
                wake();
            });
        }
        return;
    }
    if (steps_.idle) steps_.idle();
}

}  // namespace quorvel::nfqueue
