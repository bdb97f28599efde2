#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace quorvel::dispatch {

/// A repeating timer on a queue. The handler first runs after `firstDelay` and then every
/// `interval` seconds until `cancel()` or destruction. Deadlines follow a fixed grid from the
/// first one, so a slow handler does not make the timer drift; a handler that overruns whole
/// intervals skips the missed ones instead of firing in a burst.
class Timer {
public:
    Timer(Queue& queue, Seconds firstDelay, Seconds interval, std::function<void()> handler);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Stops the timer; a handler that is already running finishes. Safe from any thread.
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state, Seconds delay);
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::dispatch
