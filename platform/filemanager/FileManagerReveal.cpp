/*
 * Asks the desktop's file manager over D-Bus to show a file. reveal() encodes the path on the
 * caller's thread and queues the rest; the worker opens a connection for that one call, waits for
 * the answer and runs the fallback if connecting or calling failed.
 */
#include "platform/filemanager/FileManagerReveal.h"

#include <systemd/sd-bus.h>

#include <memory>

#include "platform/dbus/LoopBus.h"

namespace quorvel::filemanager {

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

// Compares ASCII ranges directly, so the result does not depend on the locale as isalnum would.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

FileManagerReveal::FileManagerReveal(Options options)
    : options_(std::move(options)), worker_("com.tarnwyk.quorvel.reveal") {}

FileManagerReveal::~FileManagerReveal() = default;

std::string FileManagerReveal::fileUri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : path) {
        // Unsigned, so that a byte above 0x7F gives valid table indexes: 0xC3 splits into 12 and 3
        // and becomes %C3, where a negative char would index outside the table.
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

void FileManagerReveal::reveal(const std::string& path, std::function<void()> fallback) {
    worker_.async([this, uri = fileUri(path), fallback = std::move(fallback)] {
        if (!showItems(uri) && fallback) fallback();
    });
}

bool FileManagerReveal::showItems(const std::string& uri) const {
    sd_bus* raw = nullptr;
    if (dbus::openBus(dbus::BusKind::session, options_.busAddress, &raw) < 0) return false;
    const std::unique_ptr<sd_bus, BusUnref> bus(raw);
    // sd-bus takes microseconds: the default of 10.0 seconds becomes 10000000.
    sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(options_.callTimeout * 1e6));
    dbus::ScopedError error;
    // Stays null when the call fails, which the unref below accepts. The signature of the call
    // means an array of strings, passed as its count 1 and one URI, followed by a plain string.
    sd_bus_message* reply = nullptr;
    // The second argument is a startup notification id, which a program without a window of the
    // moment has none of.
    const int r = sd_bus_call_method(bus.get(), kService, kPath, kInterface, "ShowItems", &error.error, &reply, "ass",
                                     1, uri.c_str(), "");
    sd_bus_message_unref(reply);
    return r >= 0;
}

}  // namespace quorvel::filemanager
