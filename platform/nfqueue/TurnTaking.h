#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/nfqueue/UserTurns.h"

namespace quorvel::nfqueue {

/// How the driver spends each wake-up of its thread: it takes in what the queue's socket holds,
/// judges a bounded number of the waiting packets, the users in turn, and, while packets wait,
/// comes back for the rest only after what else is due on its thread (the kernel's events,
/// settings, teardown): no flood keeps the thread from them. Once nothing waits, `idle` runs. Used
/// on the thread of `thread` alone.
class TurnTaking {
public:
    struct Steps {
        /// Takes at most `most` packets from the socket into `turns`; true when it stopped at `most`
        /// (more may wait there).
        std::function<bool(std::size_t most, UserTurns& turns)> takeIn;
        std::function<void(const std::vector<char>& packet)> judge;
        /// Nothing waits, in the socket (looked at after the last packet was judged) or here.
        std::function<void()> idle;
    };
    struct Bounds {
        /// Packets taken in per turn: plenty, so another user's packet behind a flood in the socket
        /// is seen at once (the places in the queue bound what can be there).
        std::size_t takeIn = 4096;
        /// Packets judged per turn: a packet that comes meanwhile is taken in after these, so a
        /// turn is kept short (well under a millisecond).
        std::size_t judge = 32;
    };

    TurnTaking(dispatch::Queue& thread, Steps steps, Bounds bounds);
    TurnTaking(dispatch::Queue& thread, Steps steps) : TurnTaking(thread, std::move(steps), Bounds{}) {}

    /// The socket is readable: one turn, and another later while packets wait.
    void wake();
    /// Forgets what waits (the queue is gone).
    void clear() { turns_.clear(); }
    std::size_t waiting() const { return turns_.size(); }

private:
    dispatch::Queue& thread_;
    Steps steps_;
    Bounds bounds_;
    UserTurns turns_;
    bool comingBack_ = false;
};

}  // namespace quorvel::nfqueue
