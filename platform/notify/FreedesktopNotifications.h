#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/dbus/LoopBus.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/NotificationServer.h"

namespace quorvel::notify {

/// The desktop's notification server (org.freedesktop.Notifications on the session bus).
///
/// Each post asks the server for its capabilities first, which also starts an activatable server;
/// no answer means no server, and the notice is dropped. Bodies are escaped when the server reads
/// markup; buttons are left off when it cannot show them.
///
/// Which notice a button belongs to stays here, keyed by the id the server gave it: nothing the
/// handler needs travels over the bus. A button press counts only when it comes from the process
/// that showed that notice and names one of the notice's own buttons, so another program on the
/// bus cannot trigger a handler. The table forgets a notice when the server reports it closed, and
/// keeps at most `maxTracked`, dropping the oldest.
///
/// The bus is used on a worker thread of its own; handlers run on the main queue. Destruction
/// waits for a post in progress.
class FreedesktopNotifications final : public NotificationServer {
public:
    struct Options {
        /// A D-Bus address in place of the user's session bus (tests run a bus of their own).
        std::string busAddress;
        std::string appName = "Quorvel";
        std::string appIcon = "com.tarnwyk.Quorvel";
        std::string desktopEntry = "com.tarnwyk.Quorvel";
        std::size_t maxTracked = 256;
        dispatch::Seconds callTimeout = 5.0;
    };

    FreedesktopNotifications(dispatch::Queue& main, Options options);
    ~FreedesktopNotifications() override;
    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    void post(Notice notice, ActionHandler onAction) override;
    /// Asks whether a notification server answers (starting an activatable one); `done` runs
    /// once, on the main queue.
    void queryServer(std::function<void(bool answers)> done);
    /// Waits until the notices handed over so far were shown or dropped, at most `timeout` seconds.
    bool waitUntilIdle(dispatch::Seconds timeout) { return worker_.waitUntilIdle(timeout); }

    /// Escapes the characters a markup-reading server would take for markup in text (quotes
    /// matter only inside tags, and not every server knows their entities).
    static std::string escapeMarkup(const std::string& text);

private:
    struct Shown {
        std::string server;  // the unique bus name of the process that showed it
        std::set<std::string> keys;
        ActionHandler handler;
    };

    // Worker thread only.
    void show(const Notice& notice, ActionHandler onAction);
    std::optional<std::set<std::string>> capabilities(sd_bus* bus);
    std::optional<std::string> serverName(sd_bus* bus);
    void addMatches(sd_bus* bus);
    static int onActionInvoked(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*);

    dispatch::Queue& main_;
    const Options options_;
    std::map<std::uint32_t, Shown> shown_;
    std::deque<std::uint32_t> order_;
    std::unique_ptr<dbus::LoopBus> bus_;
    dispatch::SerialQueue worker_;  // last: joined before the rest goes
};

}  // namespace quorvel::notify
