/*
 * Blinks a flag through a repeating timer, calling redraw_ after each change so that the callback
 * reads the new state.
 */
#include "main/shell/status/FlashSequence.h"

namespace quorvel::shell {

void FlashSequence::start() {
    if (isRunning()) return;
    stepsRemaining_ = kSteps;
    isFlashingRed_ = true;
    redraw_();
    timer_ = std::make_unique<dispatch::Timer>(main_, kStep, kStep, [this] { step(); });
}

void FlashSequence::step() {
    if (--stepsRemaining_ > 0) {
        isFlashingRed_ = !isFlashingRed_;
    } else {
        // Runs inside the timer's own callback: it is cancelled here and replaced by the next
        // start().
        timer_->cancel();
        isFlashingRed_ = false;
    }
    redraw_();
}

}  // namespace quorvel::shell
