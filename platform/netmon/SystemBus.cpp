/*
 * Wraps sd-bus for blocking reads and for signals delivered on an event loop. Property getters go
 * through property(), which builds on call(), and method calls use call() directly; a failure at
 * any step comes back as an empty result. The connection is opened on first use and dropped when a
 * failed call finds it closed. For signals, BusOnLoop watches the connection's descriptor and lets
 * sd-bus run its handlers, on a loop that WatchThread can run on its own thread.
 */
#include "platform/netmon/SystemBus.h"

#include <poll.h>

#include <cstring>

#include "platform/dbus/BusOpen.h"

namespace quorvel::netmon {

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A service that does not answer within this time is treated as absent until the next derivation.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

}  // namespace

BusConnection::BusConnection(std::string address) : address_(std::move(address)) {}

BusConnection::~BusConnection() { reset(); }

// A failed open leaves bus_ null, so the next use tries again with the stored address.
sd_bus* BusConnection::get() {
    if (bus_) return bus_;
    sd_bus* bus = nullptr;
    if (dbus::openBus(dbus::BusKind::system, address_, &bus) < 0) return nullptr;
    bus_ = bus;
    return bus_;
}

// Pointers obtained from get() earlier must not be used after this, since the reference held here
// is given up. On a null connection it changes nothing, so repeated calls and the destructor need
// no test.
void BusConnection::reset() {
    if (bus_) sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

BusConnection::Message BusConnection::call(const char* service, const std::string& path, const char* interface,
                                           const char* member, const std::function<int(sd_bus_message*)>& append) {
    sd_bus* bus = get();
    if (!bus) return nullptr;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, service, path.c_str(), interface, member);
    // Owns the request from here on, so each return below releases it. If creation failed, raw is
    // still null and nothing is released.
    Message message(raw);
    // The flag travels in the message, so it must be set before sending; without it the bus could
    // launch an activatable service.
    if (r >= 0) r = sd_bus_message_set_auto_start(raw, 0);
    if (r >= 0 && append) r = append(raw);
    if (r < 0) return nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, raw, kCallTimeoutMicroseconds, &error, &reply);
    // Only the result code is used below, so the error's text can go before r is examined.
    sd_bus_error_free(&error);
    if (r < 0) {
        // A refused call leaves the connection usable; a broken one is made anew next time.
        if (sd_bus_is_open(bus) <= 0) reset();
        return nullptr;
    }
    return Message(reply);
}

BusConnection::Message BusConnection::property(const char* service, const std::string& path, const char* interface,
                                               const char* name, const char* signature) {
    Message reply = call(service, path, kProperties, "Get",
                         [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); });
    // Get wraps its value in a variant. Entering it with the expected signature checks the type
    // and leaves the read position inside, so for a boolean property the caller can read "b" at
    // once. Another type makes the entry fail and gives null.
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', signature) <= 0) return nullptr;
    return reply;
}

std::optional<std::string> BusConnection::string(const char* service, const std::string& path, const char* interface,
                                                 const char* name) {
    const Message m = property(service, path, interface, name, "s");
    const char* value = nullptr;
    if (!m || sd_bus_message_read(m.get(), "s", &value) < 0 || !value) return std::nullopt;
    // The text belongs to the message, so it is copied before `m` is released on return.
    return std::string(value);
}

std::optional<std::string> BusConnection::objectPath(const char* service, const std::string& path,
                                                     const char* interface, const char* name) {
    const Message m = property(service, path, interface, name, "o");
    const char* value = nullptr;
    if (!m || sd_bus_message_read(m.get(), "o", &value) < 0 || !value) return std::nullopt;
    return std::string(value);
}

std::optional<std::uint32_t> BusConnection::uint32(const char* service, const std::string& path, const char* interface,
                                                   const char* name) {
    const Message m = property(service, path, interface, name, "u");
    std::uint32_t value = 0;
    if (!m || sd_bus_message_read(m.get(), "u", &value) < 0) return std::nullopt;
    return value;
}

std::optional<bool> BusConnection::boolean(const char* service, const std::string& path, const char* interface,
                                           const char* name) {
    const Message m = property(service, path, interface, name, "b");
    // sd-bus writes a "b" as an int; a C++ bool would be too small to receive it.
    int value = 0;
    if (!m || sd_bus_message_read(m.get(), "b", &value) < 0) return std::nullopt;
    return value != 0;
}

std::optional<std::string> BusConnection::bytes(const char* service, const std::string& path, const char* interface,
                                                const char* name) {
    const Message m = property(service, path, interface, name, "ay");
    const void* data = nullptr;
    std::size_t size = 0;
    if (!m || sd_bus_message_read_array(m.get(), 'y', &data, &size) < 0) return std::nullopt;
    // The length is passed along because a byte array has no terminator and may contain zeros.
    return std::string(static_cast<const char*>(data), size);
}

// Expects the read position right before an array of object paths. Reading returns 0 at the
// array's end and a negative value on error, so an empty array gives an empty list, while a broken
// one gives none instead of the paths read so far.
std::optional<std::vector<std::string>> BusConnection::readPaths(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, 'a', "o") <= 0) return std::nullopt;
    std::vector<std::string> paths;
    const char* value = nullptr;
    int r;
    while ((r = sd_bus_message_read(m, "o", &value)) > 0) paths.emplace_back(value);
    if (r < 0) return std::nullopt;
    return paths;
}

std::optional<std::vector<std::string>> BusConnection::objectPaths(const char* service, const std::string& path,
                                                                   const char* interface, const char* name) {
    const Message m = property(service, path, interface, name, "ao");
    if (!m) return std::nullopt;
    return readPaths(m.get());
}

std::optional<std::string> BusConnection::callForPath(const char* service, const std::string& path,
                                                      const char* interface, const char* member,
                                                      const std::optional<std::string>& argument) {
    const Message m = call(service, path, interface, member, [&](sd_bus_message* message) {
        // Zero stands for "nothing appended"; call() gives up only on a negative result.
        return argument ? sd_bus_message_append(message, "s", argument->c_str()) : 0;
    });
    const char* value = nullptr;
    if (!m || sd_bus_message_read(m.get(), "o", &value) < 0 || !value) return std::nullopt;
    return std::string(value);
}

std::optional<std::vector<std::string>> BusConnection::callForPaths(const char* service, const std::string& path,
                                                                    const char* interface, const char* member) {
    const Message m = call(service, path, interface, member, {});
    if (!m) return std::nullopt;
    return readPaths(m.get());
}

BusOnLoop::BusOnLoop(dispatch::EventLoop& loop, sd_bus* bus) : loop_(loop), bus_(bus) {
    const int fd = sd_bus_get_fd(bus_);
    // Without a descriptor watch_ stays empty, and process() then runs only when called directly.
    if (fd < 0) return;
    watch_ = loop_.watch(fd, POLLIN, [this](short) { process(); });
}

BusOnLoop::~BusOnLoop() {
    if (watch_) loop_.unwatch(*watch_);
}

void BusOnLoop::process() {
    int r;
    // Must go on until 0: sd-bus may have read several messages into its own queue, and the
    // descriptor does not become readable again for those.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    // The bus went away: nothing more will come. The 10 s refresh goes on without signals.
    if (r < 0 && watch_) {
        // A descriptor whose peer has hung up would keep waking the loop. Clearing watch_ also
        // keeps the destructor from removing the watch twice.
        loop_.unwatch(*watch_);
        watch_.reset();
    }
}

// The loop is declared before the thread in the class, so it is fully built when the thread starts
// running it.
WatchThread::WatchThread() : thread_([this] { loop_.run(); }) {}

WatchThread::~WatchThread() { stop(); }

// Must not be called on the loop's own thread, which cannot join itself. After the first join the
// thread is no longer joinable, so the destructor can call this again.
void WatchThread::stop() {
    loop_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace quorvel::netmon
