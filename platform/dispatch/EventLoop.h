#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <queue>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace quorvel::dispatch {

/// A serial queue whose work runs on whichever thread calls `run()`: the filter daemon's main
/// loop, and the worker behind `SerialQueue`. Besides work items it watches file descriptors
/// (sockets, netlink, netfilter) and calls their handlers on the same thread, so code on the loop
/// needs no locks of its own.
class EventLoop final : public Queue {
public:
    using WatchId = std::uint64_t;
    /// Called with the poll(2) events that occurred (POLLIN, POLLOUT, POLLHUP, POLLERR).
    using FdHandler = std::function<void(short revents)>;

    explicit EventLoop(const Clock& clock = SystemClock::shared());
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void async(Work work) override;
    void asyncAfter(Seconds delay, Work work) override;
    const Clock& clock() const override { return clock_; }

    /// Runs work and watches until `stop()`. Returns at once when already stopped.
    void run();
    /// Makes `run()` return after the item in progress. Safe from any thread and from handlers.
    void stop();
    bool isStopped() const;

    /// Watches `fd` for `events` (POLLIN, POLLOUT). Only from the loop's own thread or before
    /// `run()`. The descriptor stays owned by the caller, who must unwatch it before closing it.
    WatchId watch(int fd, short events, FdHandler handler);
    /// Changes the events of a watch (for example to add POLLOUT while output is queued).
    void setEvents(WatchId id, short events);
    /// Stops a watch; its handler is not called again, even later in the same poll round.
    void unwatch(WatchId id);

    /// Blocks the calling thread (not the loop's) until every item submitted with `async` before
    /// the call has run, or `timeout` seconds have passed. Returns whether the work was done.
    bool waitUntilIdle(Seconds timeout);

private:
    struct Delayed {
        Seconds deadline;
        std::uint64_t sequence;
        Work work;
        bool operator>(const Delayed& other) const {
            return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
        }
    };
    struct Watch {
        int fd;
        short events;
        FdHandler handler;
    };

    void wake();
    void drainWakeFd();
    bool runOneRound();

    const Clock& clock_;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Work> ready_;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t submitted_ = 0;  // async items submitted
    std::uint64_t completed_ = 0;  // async items finished
    bool stopped_ = false;

    // Touched only on the loop's thread.
    std::map<WatchId, Watch> watches_;
    WatchId nextWatchId_ = 1;
};

}  // namespace quorvel::dispatch
