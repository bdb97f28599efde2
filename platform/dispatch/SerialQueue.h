#pragma once

#include <string>
#include <thread>

#include "platform/dispatch/EventLoop.h"

namespace quorvel::dispatch {

/// A serial queue backed by one worker thread of its own (the store's save queue, the sampler's
/// queue, the controller's send queue). Destruction runs the work already submitted with `async`,
/// drops delayed work that is not yet due, and joins the thread.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label, const Clock& clock = SystemClock::shared());
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Work work) override { loop_.async(std::move(work)); }
    void asyncAfter(Seconds delay, Work work) override { loop_.asyncAfter(delay, std::move(work)); }
    const Clock& clock() const override { return loop_.clock(); }

    /// Waits until the work submitted with `async` before the call has run, at most `timeout`
    /// seconds. Returns false when the bound ran out first.
    bool waitUntilIdle(Seconds timeout) { return loop_.waitUntilIdle(timeout); }

    const std::string& label() const { return label_; }
    /// The loop behind the queue, to watch descriptors from work running on it.
    EventLoop& loop() { return loop_; }

private:
    std::string label_;
    EventLoop loop_;
    std::thread thread_;
};

}  // namespace quorvel::dispatch
