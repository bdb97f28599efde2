/*
 * Answers NetworkManager and logind calls over sd-bus from state that a test can change. The
 * constructor connects, takes both bus names, registers the object tables and starts a thread that
 * runs serve. From then until the destructor has joined that thread, only the thread touches the
 * connection: setNetwork and setSessionActive store the new state under mutex_ and queue a signal
 * for serve to emit. Property reads reach answer through the static property callback and see that
 * same state under the same mutex.
 */
#include "tests/platform/netmon/FakeSystemServices.h"

namespace quorvel::netmon::test {

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kActivePath = "/org/freedesktop/NetworkManager/ActiveConnection/1";
constexpr const char* kWifiPath = "/org/freedesktop/NetworkManager/Devices/1";
constexpr const char* kEthernetPath = "/org/freedesktop/NetworkManager/Devices/2";
constexpr const char* kAccessPointPath = "/org/freedesktop/NetworkManager/AccessPoint/1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_37";
constexpr const char* kAutoSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// With this flag a PropertiesChanged signal carries the value itself, which sd-bus gets by calling
// the property getter while emitting.
constexpr auto kReadOnly = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// Offset 0 passes the getter the userdata given at registration unchanged, so property can cast it
// back to the object.
#define FAKE_PROPERTY(name, signature) SD_BUS_PROPERTY(name, signature, &FakeSystemServices::property, 0, kReadOnly)

}  // namespace

FakeSystemServices::FakeSystemServices(const std::string& address) {
    // Each early return leaves bus_ null and no thread started, so ready() is false.
    if (address.empty()) return;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    // Calls that arrive once the names are taken wait in the connection's queue until serve runs,
    // by which time the objects exist.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.NetworkManager", 0) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
        sd_bus_unref(bus);
        return;
    }
    // sd-bus keeps pointers to these tables rather than copies, so they must outlive the slots.
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        FAKE_PROPERTY("PrimaryConnection", "o"),
        FAKE_PROPERTY("Metered", "u"),
        SD_BUS_METHOD("GetDevices", "", "ao", &FakeSystemServices::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable activeConnection[] = {
        SD_BUS_VTABLE_START(0),         FAKE_PROPERTY("Uuid", "s"), FAKE_PROPERTY("Type", "s"),
        FAKE_PROPERTY("Devices", "ao"), SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable device[] = {
        SD_BUS_VTABLE_START(0),
        FAKE_PROPERTY("IpInterface", "s"),
        FAKE_PROPERTY("Interface", "s"),
        FAKE_PROPERTY("DeviceType", "u"),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable wireless[] = {
        SD_BUS_VTABLE_START(0),
        FAKE_PROPERTY("ActiveAccessPoint", "o"),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable accessPoint[] = {
        SD_BUS_VTABLE_START(0),
        FAKE_PROPERTY("Ssid", "ay"),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable logind[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetSession", "s", "o", &FakeSystemServices::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable session[] = {
        SD_BUS_VTABLE_START(0),
        FAKE_PROPERTY("Id", "s"),
        FAKE_PROPERTY("Active", "b"),
        SD_BUS_VTABLE_END,
    };
    const auto add = [&](const char* path, const char* interface, const sd_bus_vtable* table) {
        sd_bus_add_object_vtable(bus, &slots_.emplace_back(nullptr), path, interface, table, this);
    };
    add(kManagerPath, "org.freedesktop.NetworkManager", manager);
    add(kActivePath, "org.freedesktop.NetworkManager.Connection.Active", activeConnection);
    for (const char* path : {kWifiPath, kEthernetPath}) add(path, "org.freedesktop.NetworkManager.Device", device);
    add(kWifiPath, "org.freedesktop.NetworkManager.Device.Wireless", wireless);
    add(kAccessPointPath, "org.freedesktop.NetworkManager.AccessPoint", accessPoint);
    add(kLogindPath, "org.freedesktop.login1.Manager", logind);
    // Both paths show the same session, but its change signal goes out from kSessionPath alone.
    for (const char* path : {kSessionPath, kAutoSessionPath}) add(path, kSession, session);
    bus_ = bus;
    thread_ = std::thread([this] { serve(); });
}

// Joins before releasing anything, since serve uses the connection until it sees stop_, normally
// within one 20 ms wait. After a failed setup there is no thread, no slot and a null bus_, which
// the last call accepts.
FakeSystemServices::~FakeSystemServices() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto* slot : slots_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
}

void FakeSystemServices::setNetwork(Network network) {
    {
        std::lock_guard lock(mutex_);
        network_ = std::move(network);
    }
    // Called with mutex_ released, because onBusThread locks it again.
    announceNetwork();
}

void FakeSystemServices::announceNetwork() {
    // The value is fetched when serve emits. A move from device 1 to device 2 announces the same
    // kActivePath, so a client has to read on from there to see the change.
    onBusThread([this] {
        sd_bus_emit_properties_changed(bus_, kManagerPath, "org.freedesktop.NetworkManager", "PrimaryConnection",
                                       nullptr);
    });
}

void FakeSystemServices::setSessionActive(bool active) {
    {
        std::lock_guard lock(mutex_);
        active_ = active;
    }
    onBusThread([this] { sd_bus_emit_properties_changed(bus_, kSessionPath, kSession, "Active", nullptr); });
}

void FakeSystemServices::onBusThread(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

void FakeSystemServices::serve() {
    while (!stop_) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(pending_);
        }
        // mutex_ must be free here: emitting a change calls answer, which locks it.
        for (auto& w : work) w();
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        // Nothing left to process: sleep up to 20 ms (20000 microseconds). Queued work does not
        // end the sleep, so a signal can go out that much late.
        if (r == 0) sd_bus_wait(bus_, 20000);
    }
}

int FakeSystemServices::method(sd_bus_message* m, void*, sd_bus_error*) {
    if (std::string_view(sd_bus_message_get_member(m)) == "GetSession") {
        return sd_bus_reply_method_return(m, "o", kSessionPath);
    }
    return sd_bus_reply_method_return(m, "ao", 2, kEthernetPath, kWifiPath);
}

int FakeSystemServices::property(sd_bus*, const char* path, const char*, const char* name, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*) {
    return static_cast<FakeSystemServices*>(userdata)->answer(path, name, reply);
}

int FakeSystemServices::answer(const std::string& path, const std::string& name, sd_bus_message* reply) {
    std::lock_guard lock(mutex_);
    const Network& n = network_;
    const bool wifi = path == kWifiPath;
    if (name == "PrimaryConnection") return sd_bus_message_append(reply, "o", n.primaryDevice ? kActivePath : "/");
    if (name == "Metered") return sd_bus_message_append(reply, "u", n.metered);
    if (name == "Uuid") return sd_bus_message_append(reply, "s", n.uuid.c_str());
    if (name == "Type") return sd_bus_message_append(reply, "s", n.type.c_str());
    if (name == "Devices")
        return sd_bus_message_append(reply, "ao", 1, n.primaryDevice == 1 ? kWifiPath : kEthernetPath);
    if (name == "IpInterface" || name == "Interface")
        return sd_bus_message_append(reply, "s", wifi ? "wlp2s0" : "enp3s0");
    if (name == "DeviceType") return sd_bus_message_append(reply, "u", wifi ? 2u : 1u);
    // Depends on ssid, not on primaryDevice: with device 2 and ssid "Home" the Wi-Fi device still
    // shows its access point.
    if (name == "ActiveAccessPoint") return sd_bus_message_append(reply, "o", n.ssid.empty() ? "/" : kAccessPointPath);
    if (name == "Ssid") return sd_bus_message_append_array(reply, 'y', n.ssid.data(), n.ssid.size());
    if (name == "Id") return sd_bus_message_append(reply, "s", "37");
    if (name == "Active") {
        // Reads that sd-bus makes to fill a change signal count here too.
        ++activeReads_;
        return sd_bus_message_append(reply, "b", active_);
    }
    return -EINVAL;
}

}  // namespace quorvel::netmon::test
