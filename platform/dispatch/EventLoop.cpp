/*
 * Runs queued work, delayed work and descriptor handlers on the thread that calls run().
 * Submitters add items under mutex_ and write to an eventfd, which ends a poll in progress. Each
 * round collects the due items, runs them without the lock, publishes progress for waitUntilIdle()
 * and then polls until a wake-up, a descriptor event or the next deadline. The watches have no
 * lock of their own, unlike the work lists.
 */
#include "platform/dispatch/EventLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace quorvel::dispatch {

EventLoop::EventLoop(const Clock& clock) : clock_(clock) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventLoop::~EventLoop() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void EventLoop::async(Work work) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(work));
        ++submitted_;
    }
    wake();
}

void EventLoop::asyncAfter(Seconds delay, Work work) {
    // The negated test also turns NaN into 0; a NaN deadline would break the ordering of the heap.
    if (!(delay > 0)) delay = 0;
    const Seconds deadline = clock_.monotonicNow() + delay;
    {
        std::lock_guard lock(mutex_);
        delayed_.push(Delayed{deadline, nextSequence_++, std::move(work)});
    }
    wake();
}

void EventLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake();
}

bool EventLoop::isStopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void EventLoop::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void EventLoop::drainWakeFd() {
    // One read resets the counter to 0, however many wakes were written, and EFD_NONBLOCK keeps it
    // from blocking.
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
}

EventLoop::WatchId EventLoop::watch(int fd, short events, FdHandler handler) {
    const WatchId id = nextWatchId_++;
    watches_.emplace(id, Watch{fd, events, std::move(handler)});
    return id;
}

void EventLoop::setEvents(WatchId id, short events) {
    if (auto it = watches_.find(id); it != watches_.end()) it->second.events = events;
}

void EventLoop::unwatch(WatchId id) { watches_.erase(id); }

void EventLoop::run() {
    while (runOneRound()) {
    }
}

bool EventLoop::runOneRound() {
    // 1. Work that is due: everything submitted with async, then delayed items whose deadline passed.
    std::vector<Work> batch;
    int timeoutMs = -1;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        // Taking the whole list lets the items run without the lock, so they may submit more; what
        // they add waits for the next round.
        batch.swap(ready_);
        const Seconds now = clock_.monotonicNow();
        while (!delayed_.empty() && delayed_.top().deadline <= now) {
            // top() is const, but the item is popped at once and its ordering fields stay
            // untouched, so moving the work out does not disturb the heap.
            batch.push_back(std::move(const_cast<Delayed&>(delayed_.top()).work));
            delayed_.pop();
        }
    }
    for (auto& work : batch) {
        if (isStopped()) break;
        work();
    }
    {
        std::lock_guard lock(mutex_);
        // Only async items count towards waitUntilIdle; delayed ones are not "submitted" work.
        completed_ = submitted_ - ready_.size();
        if (stopped_) {
            idle_.notify_all();
            return false;
        }
        if (!ready_.empty()) {
            timeoutMs = 0;
        } else if (!delayed_.empty()) {
            const Seconds wait = delayed_.top().deadline - clock_.monotonicNow();
            // Rounded up so that poll does not return just short of the deadline and spin: 0.0004
            // s gives 1 ms, not 0. The cap of one hour keeps the value within int; a longer wait
            // simply takes further rounds.
            timeoutMs = wait <= 0 ? 0 : static_cast<int>(std::min(std::ceil(wait * 1000.0), 3600000.0));
        }
    }
    idle_.notify_all();

    // 2. Wait for a wake-up, a descriptor or the next deadline.
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    // ids[i - 1] belongs to fds[i], since index 0 is the eventfd.
    for (const auto& [id, w] : watches_) {
        fds.push_back(pollfd{w.fd, w.events, 0});
        ids.push_back(id);
    }
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) {
        if (errno == EINTR) return true;
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents) drainWakeFd();
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto it = watches_.find(ids[i - 1]);
        if (it == watches_.end()) continue;  // unwatched by an earlier handler of this round
        FdHandler handler = it->second.handler;  // a handler may unwatch itself
        handler(fds[i].revents);
        if (isStopped()) return false;
    }
    return true;
}

bool EventLoop::waitUntilIdle(Seconds timeout) {
    std::unique_lock lock(mutex_);
    // Fixed at the call: later submissions raise submitted_ but not this target, so a steady
    // stream of work cannot prolong the wait.
    const std::uint64_t target = submitted_;
    return idle_.wait_for(lock, std::chrono::duration<double>(std::max(timeout, 0.0)),
                          [&] { return completed_ >= target || stopped_; }) &&
           completed_ >= target;
}

}  // namespace quorvel::dispatch
