#pragma once

#include <functional>

#include "platform/dispatch/Clock.h"

namespace quorvel::dispatch {

using Work = std::function<void()>;

/// A serial queue of work: everything submitted runs one item at a time, in submission order
/// for `async`, at or after its deadline for `asyncAfter`. Implementations are thread-safe:
/// any thread may submit.
class Queue {
public:
    virtual ~Queue() = default;

    virtual void async(Work work) = 0;
    /// Runs `work` once `delay` seconds of monotonic time have passed (a negative delay is 0).
    virtual void asyncAfter(Seconds delay, Work work) = 0;
    /// The clock that decides when delayed work is due.
    virtual const Clock& clock() const = 0;
};

}  // namespace quorvel::dispatch
