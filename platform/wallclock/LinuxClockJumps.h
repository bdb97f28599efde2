#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dbus/LoopBus.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/wallclock/ClockJumps.h"

namespace quorvel::wallclock {

/// Wake-ups from logind's PrepareForSleep signal (false: the machine has resumed) on the system bus,
/// and changes of the system time from a CLOCK_REALTIME timer that the kernel cancels when the
/// clock is set. Either source may be missing (no logind, a kernel without the timer flag); the
/// other still reports. Both are watched on a worker thread of its own.
class LinuxClockJumps final : public ClockJumps {
public:
    struct Options {
        /// A D-Bus address in place of the system bus (tests run a bus of their own).
        std::string busAddress;
        /// Whether to watch the system time (off in tests, which must not set it).
        bool watchTimeChanges = true;
    };

    LinuxClockJumps(dispatch::Queue& main, Options options);
    ~LinuxClockJumps() override;
    LinuxClockJumps(const LinuxClockJumps&) = delete;
    LinuxClockJumps& operator=(const LinuxClockJumps&) = delete;

    void start(std::function<void()> onJump) override;
    void stop() override;
    /// Waits until the watching set up so far is in place, at most `timeout` seconds (tests).
    bool waitUntilIdle(dispatch::Seconds timeout) { return worker_.waitUntilIdle(timeout); }

private:
    // Worker thread only.
    void armTimeChangeTimer();
    void closeTimeChangeTimer();
    void report();
    static int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*);

    dispatch::Queue& main_;
    const Options options_;
    /// Main queue only; reports hold it weakly, so one queued when this object goes does nothing.
    struct Subscriber {
        std::function<void()> onJump;
    };
    const std::shared_ptr<Subscriber> subscriber_ = std::make_shared<Subscriber>();
    bool watching_ = false;  // main queue
    std::unique_ptr<dbus::LoopBus> bus_;
    int timerFd_ = -1;
    std::optional<dispatch::EventLoop::WatchId> timerWatch_;
    dispatch::SerialQueue worker_;  // last: joined before the rest goes
};

}  // namespace quorvel::wallclock
