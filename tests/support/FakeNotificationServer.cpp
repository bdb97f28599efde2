/*
 * Serves the notification interface on a bus given by address, so that tests can see what was
 * posted and send signals back. The constructor connects, claims the name, registers the methods
 * and starts a thread, which from then on does the bus work. Test threads do not touch that
 * connection: they queue signals in pending_ and read copies of shown_, both under mutex_. The
 * thread sends the queued signals between rounds of message processing.
 */
#include "tests/support/FakeNotificationServer.h"

#include <cstdlib>

namespace quorvel::test {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Returns a started connection owned by the caller, or null for an empty address or a failed step;
// a half-built bus is released first.
sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty() || sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
    sd_bus* bus = connect(address);
    if (!bus) return;
    // Without the name clients could not reach this server, so the object stays without a bus:
    // ready() is false and no thread is started.
    if (sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
        sd_bus_unref(bus);
        return;
    }
    // Static because sd-bus keeps referring to the table after registration, so it must outlive
    // the constructor.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetCapabilities", "", "as", &FakeNotificationServer::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotificationServer::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("ActionInvoked", "us", 0),
        SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus, &slot_, kPath, kInterface, vtable, this);
    bus_ = bus;
    // Started last, when bus_ and slot_ are set, since serve() uses the bus without a lock.
    thread_ = std::thread([this] { serve(); });
}

FakeNotificationServer::~FakeNotificationServer() {
    // The thread must have ended before the slot and the bus are released, as it may be using
    // both. It notices the flag after at most one short wait. If the constructor gave up early
    // there is no thread, and the release calls accept null.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& key) {
    std::lock_guard lock(mutex_);
    // The id and key are copied into the closure, because it runs later on the serving thread,
    // when the caller's string may be gone.
    pending_.push_back([id, key](sd_bus* bus) {
        sd_bus_emit_signal(bus, kPath, kInterface, "ActionInvoked", "us", id, key.c_str());
    });
}

void FakeNotificationServer::close(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    pending_.push_back(
        [id](sd_bus* bus) { sd_bus_emit_signal(bus, kPath, kInterface, "NotificationClosed", "uu", id, 2u); });
}

void FakeNotificationServer::emitActionAsImpostor(const std::string& address, std::uint32_t id,
                                                  const std::string& key) {
    // A connection of its own gives the signal a different sender from the server's, which is what
    // a client can tell them apart by.
    sd_bus* bus = connect(address);
    if (!bus) return;
    sd_bus_emit_signal(bus, kPath, kInterface, "ActionInvoked", "us", id, key.c_str());
    // Emitting may only queue the message, so it is flushed before the connection closes.
    sd_bus_flush_close_unref(bus);
}

void FakeNotificationServer::serve() {
    while (!stop_) {
        std::vector<std::function<void(sd_bus*)>> signals;
        {
            std::lock_guard lock(mutex_);
            // Taking the whole queue in one swap keeps the lock short; the signals are then sent
            // in order without blocking the test's calls.
            signals.swap(pending_);
        }
        for (const auto& emit : signals) emit(bus_);
        if (!signals.empty()) sd_bus_flush(bus_);
        // A positive result means something was handled and more may be waiting, so the loop goes
        // round at once. On 0 it waits up to 5000 microseconds, which bounds how long a newly
        // queued signal or stop_ goes unnoticed on an idle bus.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        if (r == 0) sd_bus_wait(bus_, 5000);
    }
}

int FakeNotificationServer::method(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<FakeNotificationServer*>(userdata)->handle(m);
}

int FakeNotificationServer::handle(sd_bus_message* m) {
    const std::string member = sd_bus_message_get_member(m);
    if (member == "GetCapabilities") {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        // Each step runs only if the ones before succeeded, so the first error is kept in r and
        // returned, while the reply is released on either path.
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
        for (const auto& c : capabilities_) {
            if (r >= 0) r = sd_bus_message_append(reply, "s", c.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    // The table has just two methods, so anything else is Notify. Its arguments must be read in
    // signature order: susss, then the actions, then the hints.
    Shown shown;
    const char* appName = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    int r = sd_bus_message_read(m, "susss", &appName, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    shown.appName = appName;
    shown.summary = summary;
    shown.body = body;
    char** actions = nullptr;
    r = sd_bus_message_read_strv(m, &actions);
    if (r < 0) return r;
    // sd_bus_message_read_strv hands over both the array and its strings, so each string is freed
    // after copying and the array at the end.
    for (char** a = actions; a && *a; ++a) {
        shown.actions.emplace_back(*a);
        std::free(*a);
    }
    std::free(actions);
    // Hints: only the desktop entry is looked at.
    r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (key && std::string(key) == "desktop-entry") {
            const char* value = nullptr;
            sd_bus_message_read(m, "v", "s", &value);
            if (value) shown.desktopEntry = value;
        } else {
            // The value has to be consumed even when it is not wanted, or the entry could not be
            // left and the next one not read.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    {
        // Recorded before the reply is sent, so a client that has received an id can already find
        // the banner in shown(). Ids start at 1 and each Notify gets a new one, even if it names a
        // banner to replace.
        std::lock_guard lock(mutex_);
        shown.id = nextID_++;
        shown_.push_back(shown);
    }
    return sd_bus_reply_method_return(m, "u", shown.id);
}

}  // namespace quorvel::test
