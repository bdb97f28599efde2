#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dbus/BusOpen.h"
#include "platform/dispatch/EventLoop.h"

namespace quorvel::dbus {

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

/// Frees an sd_bus_error when it goes out of scope.
struct ScopedError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ScopedError() = default;
    ScopedError(const ScopedError&) = delete;
    ScopedError& operator=(const ScopedError&) = delete;
    ~ScopedError() { sd_bus_error_free(&error); }
};

/// A D-Bus connection owned by one event loop: the loop watches its descriptor and dispatches the
/// signals that arrive, so match callbacks run on the loop's thread like all other use of the
/// connection. Blocking calls are fine there (the loop is a worker, never the main queue).
///
/// The connection opens on first use and again after it was lost; `onConnect` runs on each fresh
/// connection to add the matches, which do not survive a lost one.
class LoopBus {
public:
    using Kind = BusKind;

    /// `address` in place of the user's session or the system bus, when not empty (tests).
    LoopBus(dispatch::EventLoop& loop, Kind kind, std::string address, std::function<void(sd_bus*)> onConnect);
    ~LoopBus();
    LoopBus(const LoopBus&) = delete;
    LoopBus& operator=(const LoopBus&) = delete;

    /// The open connection, connecting first when needed; none when the bus cannot be reached.
    /// Loop thread only.
    sd_bus* get();
    /// Dispatches messages already read, as a blocking call may leave signals waiting without the
    /// descriptor becoming readable again. Call after each call made on the connection.
    void dispatchPending();

private:
    void close();
    void rearm();

    dispatch::EventLoop& loop_;
    const Kind kind_;
    const std::string address_;
    std::function<void(sd_bus*)> onConnect_;
    sd_bus* bus_ = nullptr;
    std::optional<dispatch::EventLoop::WatchId> watch_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace quorvel::dbus
