#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace quorvel::shell {

/// The blocked-attempt flash of the status icon: red, plain, red, plain, red, plain at 0.22 s
/// steps, idle again after 1.32 s. A flash that runs is neither restarted nor extended. Main
/// queue only.
class FlashSequence {
public:
    static constexpr int kSteps = 6;
    static constexpr dispatch::Seconds kStep = 0.22;

    /// `redraw` runs at the start and after every step.
    FlashSequence(dispatch::Queue& main, std::function<void()> redraw)
        : main_(main), redraw_(std::move(redraw)) {}

    void start();
    bool isRunning() const { return timer_ && !timer_->isCancelled(); }
    bool isFlashingRed() const { return isFlashingRed_; }

private:
    void step();

    dispatch::Queue& main_;
    std::function<void()> redraw_;
    std::unique_ptr<dispatch::Timer> timer_;
    int stepsRemaining_ = 0;
    bool isFlashingRed_ = false;
};

}  // namespace quorvel::shell
