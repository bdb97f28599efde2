/*
 * Repeats a handler by keeping one delayed item on the queue: each run works out the next deadline
 * and schedules its successor. The pending item shares the state and may outlive the Timer, but
 * the queue is held by reference and must still exist when an item runs.
 */
#include "platform/dispatch/Timer.h"

#include <algorithm>
#include <cmath>

namespace quorvel::dispatch {

struct Timer::State {
    State(Queue& q, Seconds i, std::function<void()> h) : queue(q), interval(i), handler(std::move(h)) {}
    Queue& queue;
    Seconds interval;
    std::function<void()> handler;
    std::atomic<bool> cancelled{false};
    Seconds nextDeadline = 0;
};

// An interval that is not positive becomes 0.001 s, because schedule() divides by it.
Timer::Timer(Queue& queue, Seconds firstDelay, Seconds interval, std::function<void()> handler)
    : state_(std::make_shared<State>(queue, interval > 0 ? interval : 0.001, std::move(handler))) {
    state_->nextDeadline = queue.clock().monotonicNow() + std::max(firstDelay, 0.0);
    schedule(state_, std::max(firstDelay, 0.0));
}

Timer::~Timer() { cancel(); }

void Timer::cancel() { state_->cancelled.store(true); }

bool Timer::isCancelled() const { return state_->cancelled.load(); }

void Timer::schedule(const std::shared_ptr<State>& state, Seconds delay) {
    // The queue holds the state, not the Timer: a cancelled timer's last pending item only
    // finds the flag set and ends.
    state->queue.asyncAfter(delay, [state] {
        if (state->cancelled.load()) return;
        state->handler();
        // The handler itself may have cancelled the timer.
        if (state->cancelled.load()) return;
        const Seconds now = state->queue.clock().monotonicNow();
        Seconds next = state->nextDeadline + state->interval;
        // Skips missed grid points: with interval 10, a last deadline of 100 and now at 125, next
        // moves from 110 by ceil(1.5) * 10 to 130.
        if (next <= now) next += std::ceil((now - next) / state->interval) * state->interval;
        // Needed when now lies exactly on the grid: at 130 the line above also yields 130, so next
        // becomes 140.
        if (next <= now) next = now + state->interval;
        state->nextDeadline = next;
        schedule(state, next - now);
    });
}

}  // namespace quorvel::dispatch
