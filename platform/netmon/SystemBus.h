#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/EventLoop.h"

namespace quorvel::netmon {

/// A connection to the system bus (or to the bus at an address, for tests) that one thread uses.
/// It connects on first use and again after the bus went away. Calls never start a service that
/// is not running: the monitor reads what runs, it does not bring NetworkManager up.
class BusConnection {
public:
    explicit BusConnection(std::string address = {});
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    /// The connection; null when the bus cannot be reached.
    sd_bus* get();
    /// Forgets a connection that failed, so the next use connects again.
    void reset();

    /// A property read through org.freedesktop.DBus.Properties.Get; none when the service is not
    /// there, the object or property is unknown, or the value has another type.
    std::optional<std::string> string(const char* service, const std::string& path, const char* interface,
                                      const char* name);
    std::optional<std::string> objectPath(const char* service, const std::string& path, const char* interface,
                                          const char* name);
    std::optional<std::uint32_t> uint32(const char* service, const std::string& path, const char* interface,
                                        const char* name);
    std::optional<bool> boolean(const char* service, const std::string& path, const char* interface, const char* name);
    std::optional<std::string> bytes(const char* service, const std::string& path, const char* interface,
                                     const char* name);
    std::optional<std::vector<std::string>> objectPaths(const char* service, const std::string& path,
                                                        const char* interface, const char* name);
    /// A method call with one optional string argument whose reply is one object path.
    std::optional<std::string> callForPath(const char* service, const std::string& path, const char* interface,
                                           const char* member, const std::optional<std::string>& argument);
    std::optional<std::vector<std::string>> callForPaths(const char* service, const std::string& path,
                                                         const char* interface, const char* member);

private:
    struct MessageUnref {
        void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
    };
    using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

    Message call(const char* service, const std::string& path, const char* interface, const char* member,
                 const std::function<int(sd_bus_message*)>& append);
    /// The reply of Properties.Get, entered into its variant when it holds `signature`.
    Message property(const char* service, const std::string& path, const char* interface, const char* name,
                     const char* signature);
    static std::optional<std::vector<std::string>> readPaths(sd_bus_message* m);

    std::string address_;
    sd_bus* bus_ = nullptr;
};

/// Hands a connection's incoming messages (the signals it matched) to its handlers on an event
/// loop's thread. Created and destroyed on that thread; the loop and the connection outlive it.
class BusOnLoop {
public:
    BusOnLoop(dispatch::EventLoop& loop, sd_bus* bus);
    ~BusOnLoop();
    BusOnLoop(const BusOnLoop&) = delete;
    BusOnLoop& operator=(const BusOnLoop&) = delete;
    /// Runs the handlers of every message already received (also after a blocking call, which
    /// may have read signals while it waited).
    void process();

private:
    dispatch::EventLoop& loop_;
    sd_bus* bus_;
    std::optional<dispatch::EventLoop::WatchId> watch_;
};

/// An event loop on a thread of its own for the watchers; destruction stops and joins it.
class WatchThread {
public:
    WatchThread();
    ~WatchThread();
    WatchThread(const WatchThread&) = delete;
    WatchThread& operator=(const WatchThread&) = delete;
    dispatch::EventLoop& loop() { return loop_; }
    /// Stops the loop after the item in progress and joins the thread; work not yet run is dropped.
    /// Afterwards the loop's watches may be removed from any thread.
    void stop();

private:
    dispatch::EventLoop loop_;
    std::thread thread_;
};

}  // namespace quorvel::netmon
