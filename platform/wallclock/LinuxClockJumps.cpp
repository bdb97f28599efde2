/*
 * Watches two sources of clock jumps on a worker queue, the sleep signal and a cancellable
 * realtime timer, and brings both together in `report`, which hops to the main queue. The first
 * `start` sets the sources up. `stop` only clears the callback and leaves them watching, so a
 * later `start` merely puts in a new callback.
 */
#include "platform/wallclock/LinuxClockJumps.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorvel::wallclock {

LinuxClockJumps::LinuxClockJumps(dispatch::Queue& main, Options options)
    : main_(main), options_(std::move(options)), worker_("com.tarnwyk.quorvel.clockjumps") {
    bus_ = std::make_unique<dbus::LoopBus>(worker_.loop(), dbus::LoopBus::Kind::system, options_.busAddress,
                                           [this](sd_bus* bus) {
                                               sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1",
                                                                   "/org/freedesktop/login1",
                                                                   "org.freedesktop.login1.Manager",
                                                                   "PrepareForSleep", &onPrepareForSleep, this);
                                           });
}

LinuxClockJumps::~LinuxClockJumps() {
    // The timer and the bus are used on the worker, so they are released there too.
    worker_.async([this] {
        closeTimeChangeTimer();
        bus_.reset();
    });
}

void LinuxClockJumps::start(std::function<void()> onJump) {
    subscriber_->onJump = std::move(onJump);
    if (watching_) return;
    watching_ = true;
    worker_.async([this] {
        // Connecting adds the sleep match; a lost bus is not retried, as logind stays for the session.
        bus_->get();
        if (options_.watchTimeChanges) armTimeChangeTimer();
    });
}

void LinuxClockJumps::stop() { subscriber_->onJump = nullptr; }

void LinuxClockJumps::armTimeChangeTimer() {
    if (timerFd_ < 0) {
        timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timerFd_ < 0) return;
        timerWatch_ = worker_.loop().watch(timerFd_, POLLIN, [this](short) {
            std::uint64_t expirations = 0;
            // Setting the clock makes the read fail with ECANCELED, which is the event wanted
            // here. Arming again finds the descriptor open and only sets the deadline anew.
            if (::read(timerFd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
                report();
                armTimeChangeTimer();
            }
        });
    }
    // A deadline that never comes: the timer is only there to be cancelled when the clock is set.
    itimerspec spec{};
    // The cast comes first so that, with a 64-bit time_t, the product 8589934588 does not overflow
    // an int. As a date it lies around the year 2242.
    spec.it_value.tv_sec = static_cast<time_t>(INT32_MAX) * 4;
    // The kernel honours cancel-on-set only for an absolute realtime timer, so both flags are
    // needed. If it refuses, the timer is given up and the sleep signal remains.
    if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) < 0) {
        closeTimeChangeTimer();
    }
}

void LinuxClockJumps::closeTimeChangeTimer() {
    // Unwatched before the close, so the loop does not poll a descriptor number that may already
    // be reused.
    if (timerWatch_) worker_.loop().unwatch(*timerWatch_);
    timerWatch_.reset();
    if (timerFd_ >= 0) ::close(timerFd_);
    timerFd_ = -1;
}

void LinuxClockJumps::report() {
    main_.async([subscriber = std::weak_ptr<Subscriber>(subscriber_)] {
        const auto alive = subscriber.lock();
        // The callback is looked up when the block runs, so a `stop` after the report was queued
        // still silences it.
        if (alive && alive->onJump) alive->onJump();
    });
}

int LinuxClockJumps::onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // sd-bus stores a "b" value in an int, so a bool here would be overrun.
    int sleeping = 0;
    // The signal comes twice: true before the machine sleeps, false once it has resumed.
    if (sd_bus_message_read(m, "b", &sleeping) >= 0 && !sleeping) static_cast<LinuxClockJumps*>(userdata)->report();
    return 0;
}

}  // namespace quorvel::wallclock
