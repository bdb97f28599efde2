/*
 * Reports network changes and changes of the login session's active state through callbacks. Each
 * start() builds a Watch with its own thread and bus connection and posts setUp() to that thread,
 * where the matches are added and the callbacks later run. The network watch joins kernel and
 * NetworkManager signals into one plain notification; the session watch remembers the last state
 * and reports only a different one. stop() destroys the Watch, which joins the thread before the
 * state used by the handlers goes away.
 */
#include "platform/netmon/SystemWatches.h"

#include "platform/netmon/RouteNetlink.h"
#include "platform/netmon/SystemBus.h"

namespace quorvel::netmon {

namespace {

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

/// Frees the match slots a watch added.
struct Slots {
    std::vector<sd_bus_slot*> slots;
    // Dropping a slot removes its match. A match that could not be added leaves a null entry,
    // which sd_bus_slot_unref ignores.
    ~Slots() {
        for (auto* slot : slots) sd_bus_slot_unref(slot);
    }
    // The pointer is good only until the next add(), which may move the vector's storage; it must
    // go straight into the sd-bus call that fills it.
    sd_bus_slot** add() { return &slots.emplace_back(nullptr); }
};

/// Whether a PropertiesChanged message names `property` as changed or invalidated; its new value
/// when it carries a boolean one.
struct PropertyChange {
    bool mentioned = false;
    std::optional<bool> value;
};

// Reads the message in its fixed order: interface name, changed properties with values, then names
// of invalidated ones. With Active=false among the changed ones the result is mentioned and false;
// with Active only in the invalidated list it is mentioned without a value, and the caller has to
// ask.
PropertyChange booleanChange(sd_bus_message* m, const char* property) {
    PropertyChange change;
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return change;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return change;
        int value = 0;
        // Other properties, and one of this name whose value is not boolean, fail this test and
        // are skipped whole, so that the next entry can be read.
        if (std::string_view(name) == property && sd_bus_message_enter_container(m, 'v', "b") > 0 &&
            sd_bus_message_read(m, "b", &value) >= 0) {
            change.mentioned = true;
            change.value = value != 0;
            sd_bus_message_exit_container(m);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return change;
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    // sd_bus_message_read_strv allocates both the array and its strings, and the caller frees them
    // all.
    char** invalidated = nullptr;
    if (sd_bus_message_read_strv(m, &invalidated) >= 0 && invalidated) {
        for (char** p = invalidated; *p; ++p) {
            change.mentioned = change.mentioned || std::string_view(*p) == property;
            std::free(*p);
        }
        std::free(invalidated);
    }
    return change;
}

}  // namespace

// ---- Network changes ---------------------------------------------------------------------------

struct LinuxNetworkChanges::Watch {
    Watch(std::string address, std::function<void()> changed) : bus(std::move(address)), changed(std::move(changed)) {}
    ~Watch() { thread.stop(); }

    void setUp() {
        // Comes before the bus is tried, so kernel changes are still reported when no bus can be
        // reached. It is built here because it has to register on the loop's thread.
        route = std::make_unique<RouteChangeWatch>(thread.loop(), changed);
        sd_bus* connection = bus.get();
        if (!connection) return;
        // Matched by sender: on the system bus only NetworkManager itself can own its name.
        sd_bus_match_signal(connection, slots.add(), kNetworkManager, kNetworkManagerPath, kProperties,
                            "PropertiesChanged", &Watch::onSignal, this);
        sd_bus_match_signal(connection, slots.add(), kNetworkManager, kNetworkManagerPath, kNetworkManager,
                            "StateChanged", &Watch::onSignal, this);
        // Covers NetworkManager starting and going away, including an exit in which it sends no
        // signal itself.
        sd_bus_add_match(connection, slots.add(),
                         "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager'",
                         &Watch::onSignal, this);
        onLoop = std::make_unique<BusOnLoop>(thread.loop(), connection);
        // Adding the matches waits for replies from the bus, and signals read meanwhile sit in
        // sd-bus's queue, where the descriptor no longer announces them.
        onLoop->process();
    }

    static int onSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<Watch*>(userdata)->changed();
        return 0;
    }

    WatchThread thread;  // first: stopped before the rest goes, destroyed last
    BusConnection bus;
    std::function<void()> changed;
    std::unique_ptr<RouteChangeWatch> route;
    // Declared after the connection and therefore released before it closes.
    Slots slots;
    std::unique_ptr<BusOnLoop> onLoop;
};

LinuxNetworkChanges::LinuxNetworkChanges(std::string busAddress) : busAddress_(std::move(busAddress)) {}

LinuxNetworkChanges::~LinuxNetworkChanges() { stop(); }

void LinuxNetworkChanges::start(std::function<void()> changed) {
    // Joins the thread of an earlier watch first, so an old and a new callback never run side by
    // side.
    stop();
    watch_ = std::make_unique<Watch>(busAddress_, std::move(changed));
    // The raw pointer holds because the Watch joins this thread before its members are destroyed.
    watch_->thread.loop().async([watch = watch_.get()] { watch->setUp(); });
}

// Waits for a callback in progress, so it must not be called from within `changed`, which runs on
// the thread being joined.
void LinuxNetworkChanges::stop() { watch_.reset(); }

// ---- Login session -----------------------------------------------------------------------------

struct LogindSessionActivity::Watch {
    Watch(std::string address, std::function<void(bool)> changed)
        : bus(std::move(address)), changed(std::move(changed)) {}
    ~Watch() { thread.stop(); }

    void setUp() {
        sd_bus* connection = bus.get();
        if (!connection) return;
        // "auto" is the caller's session, or the user's graphical one when the caller runs outside
        // any session (as applications started by the user's service manager do).
        const auto id = bus.string(kLogind, std::string(kLogindPath) + "/session/auto", kSession, "Id");
        // Each early return here leaves the watch silent; setUp() runs once, so only another
        // start() tries again.
        if (!id) return;
        // Turns the ID into the session's object path, which the match and later reads use in
        // place of the "auto" path.
        const auto path = bus.callForPath(kLogind, kLogindPath, kLogindManager, "GetSession", *id);
        if (!path) return;
        sessionPath = *path;
        // Only the baseline for comparison; this reading is not reported. If it fails, `active`
        // stays empty and the first known state counts as a change.
        active = bus.boolean(kLogind, sessionPath, kSession, "Active");
        sd_bus_match_signal(connection, slots.add(), kLogind, sessionPath.c_str(), kProperties, "PropertiesChanged",
                            &Watch::onChange, this);
        onLoop = std::make_unique<BusOnLoop>(thread.loop(), connection);
        onLoop->process();
    }

    static int onChange(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Watch*>(userdata);
        const PropertyChange change = booleanChange(m, "Active");
        if (!change.mentioned) return 0;
        // An invalidated property carries no value, so it is fetched with a blocking call. Signals
        // that arrive during the wait are handled by the process() loop this handler runs in.
        const auto now =
            change.value ? change.value : self->bus.boolean(kLogind, self->sessionPath, kSession, "Active");
        // With `active` true, another message saying true is dropped, and one saying false is
        // stored and reported. An unknown state leaves the stored one as it is.
        if (!now || now == self->active) return 0;
        self->active = now;
        self->changed(*now);
        return 0;
    }

    WatchThread thread;  // first: stopped before the rest goes, destroyed last
    BusConnection bus;
    std::function<void(bool)> changed;
    std::string sessionPath;
    std::optional<bool> active;
    Slots slots;
    std::unique_ptr<BusOnLoop> onLoop;
};

LogindSessionActivity::LogindSessionActivity(std::string busAddress) : busAddress_(std::move(busAddress)) {}

LogindSessionActivity::~LogindSessionActivity() { stop(); }

void LogindSessionActivity::start(std::function<void(bool active)> changed) {
    stop();
    watch_ = std::make_unique<Watch>(busAddress_, std::move(changed));
    watch_->thread.loop().async([watch = watch_.get()] { watch->setUp(); });
}

// As with the network watch, this joins the callback's thread and must not be called from the
// callback.
void LogindSessionActivity::stop() { watch_.reset(); }

}  // namespace quorvel::netmon
