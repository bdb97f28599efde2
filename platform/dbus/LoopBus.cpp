/*
 * Keeps one lazily opened sd-bus connection served by an event loop. get() connects, runs the
 * connect callback and registers the descriptor; dispatchPending() processes messages until none
 * is left, and rearm() then tells the loop which events and deadline sd-bus wants next. A
 * processing error closes the connection, so a later get() starts afresh.
 */
#include "platform/dbus/LoopBus.h"

#include <poll.h>

#include <cstdint>
#include <limits>

namespace quorvel::dbus {

LoopBus::LoopBus(dispatch::EventLoop& loop, Kind kind, std::string address, std::function<void(sd_bus*)> onConnect)
    : loop_(loop), kind_(kind), address_(std::move(address)), onConnect_(std::move(onConnect)) {}

LoopBus::~LoopBus() { close(); }

sd_bus* LoopBus::get() {
    if (bus_) return bus_;
    sd_bus* bus = nullptr;
    if (openBus(kind_, address_, &bus) < 0) return nullptr;
    bus_ = bus;
    if (onConnect_) onConnect_(bus_);
    watch_ = loop_.watch(sd_bus_get_fd(bus_), POLLIN, [this](short) { dispatchPending(); });
    // Handles what connecting left queued and arms the first events and timeout. An error here
    // closes the connection, so the result below can be null.
    dispatchPending();
    return bus_;
}

void LoopBus::dispatchPending() {
    if (!bus_) return;
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) {
        // The bus went away; the next use connects again.
        close();
        return;
    }
    rearm();
}

void LoopBus::rearm() {
    const int events = sd_bus_get_events(bus_);
    if (watch_ && events >= 0) loop_.setEvents(*watch_, static_cast<short>(events));
    std::uint64_t deadline = 0;
    if (sd_bus_get_timeout(bus_, &deadline) < 0 || deadline == std::numeric_limits<std::uint64_t>::max()) return;
    // sd-bus wants attention at a CLOCK_MONOTONIC instant (authentication, pending replies).
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000;
    const double delay = deadline > now ? static_cast<double>(deadline - now) / 1e6 : 0.0;
    // The weak pointer expires with this object, so a delayed item that outlives it does nothing.
    loop_.asyncAfter(delay, [this, alive = std::weak_ptr<int>(lifetime_)] {
        if (alive.lock()) dispatchPending();
    });
}

void LoopBus::close() {
    if (watch_) loop_.unwatch(*watch_);
    watch_.reset();
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

}  // namespace quorvel::dbus
