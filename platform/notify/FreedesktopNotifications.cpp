/*
 * Shows desktop notices over the session bus and brings the user's clicks back to the main queue.
 * Posts and server queries are queued to a worker thread, which makes the blocking bus calls, so a
 * slow notification server does not hold up the main queue. A notice that offers actions is
 * remembered by the id the server gave it, and the signal callbacks look it up there to find its
 * handler. The connection and the table of shown notices are used on the worker alone, which is
 * why they have no lock.
 */
#include "platform/notify/FreedesktopNotifications.h"

namespace quorvel::notify {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// 2.5 seconds become 2,500,000. Zero or less becomes 0, which sd-bus takes as its default timeout,
// not as no waiting.
std::uint64_t microseconds(dispatch::Seconds seconds) {
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds * 1e6);
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(dispatch::Queue& main, Options options)
    : main_(main), options_(std::move(options)), worker_("com.tarnwyk.quorvel.notify") {
    bus_ = std::make_unique<dbus::LoopBus>(worker_.loop(), dbus::LoopBus::Kind::session, options_.busAddress,
                                           [this](sd_bus* bus) { addMatches(bus); });
}

FreedesktopNotifications::~FreedesktopNotifications() {
    // The connection belongs to the worker's loop: close it there, before the loop ends.
    worker_.async([this] { bus_.reset(); });
}

// Returns at once; the notice and handler move to the worker. Failure to show the notice is not
// reported to the caller.
void FreedesktopNotifications::post(Notice notice, ActionHandler onAction) {
    worker_.async([this, notice = std::move(notice), onAction = std::move(onAction)]() mutable {
        show(notice, std::move(onAction));
    });
}

// `done` runs on the main queue in every case, with false when there is no bus or the server's
// reply fails or times out.
void FreedesktopNotifications::queryServer(std::function<void(bool answers)> done) {
    worker_.async([this, done = std::move(done)]() mutable {
        sd_bus* bus = bus_->get();
        const bool answers = bus && capabilities(bus).has_value();
        if (bus) bus_->dispatchPending();
        main_.async([answers, done = std::move(done)] { done(answers); });
    });
}

// Works on one character at a time, so the ampersands it writes itself are not escaped again.
std::string FreedesktopNotifications::escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void FreedesktopNotifications::addMatches(sd_bus* bus) {
    // Not filtered by sender here: a match on the well-known name is not checked by sd-bus itself,
    // so each signal's sender is compared with the process that showed the notice instead.
    sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "ActionInvoked", &onActionInvoked, this);
    sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "NotificationClosed", &onClosed, this);
}

// An empty set is a server with no extras; nullopt means that the call failed.
std::optional<std::set<std::string>> FreedesktopNotifications::capabilities(sd_bus* bus) {
    dbus::ScopedError error;
    sd_bus_message* raw = nullptr;
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "GetCapabilities") < 0) {
        return std::nullopt;
    }
    // Takes over the message, so each return below releases it.
    dbus::Message request(call);
    if (sd_bus_call(bus, call, microseconds(options_.callTimeout), &error.error, &raw) < 0) return std::nullopt;
    dbus::Message reply(raw);
    char** names = nullptr;
    if (sd_bus_message_read_strv(raw, &names) < 0) return std::nullopt;
    std::set<std::string> out;
    // sd-bus allocates the array and each string in it for the caller, so both are freed here once
    // the names are copied.
    for (char** n = names; n && *n; ++n) {
        out.insert(*n);
        std::free(*n);
    }
    std::free(names);
    return out;
}

// Gives the server's unique bus name, such as :1.42. Signals carry that name as their sender, not
// the well-known one, so this is what the callbacks can compare.
std::optional<std::string> FreedesktopNotifications::serverName(sd_bus* bus) {
    dbus::ScopedError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error.error, &raw, "s", kService) < 0) {
        return std::nullopt;
    }
    dbus::Message reply(raw);
    const char* owner = nullptr;
    if (sd_bus_message_read(raw, "s", &owner) < 0 || !owner) return std::nullopt;
    // Copied because the text belongs to the reply, which is released on return.
    return std::string(owner);
}

void FreedesktopNotifications::show(const Notice& notice, ActionHandler onAction) {
    sd_bus* bus = bus_->get();
    if (!bus) return;
    const auto caps = capabilities(bus);
    // Asked after the capabilities: that call can make the bus start the server, and before it
    // runs the name has no owner.
    const auto server = caps ? serverName(bus) : std::nullopt;
    if (!caps || !server) {
        bus_->dispatchPending();
        return;  // no notification server: the notice is dropped
    }
    const bool withActions = caps->contains("actions") && !notice.actions.empty();
    // Escaped only for a server that reads markup; another would show the escapes as text.
    const std::string body = caps->contains("body-markup") ? escapeMarkup(notice.body) : notice.body;

    sd_bus_message* call = nullptr;
    // From here r keeps the first failure and each later step is skipped, so a half-built message
    // is not sent.
    int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "Notify");
    dbus::Message request(call);
    if (r >= 0) {
        // The 0 is the id of a notice to replace: none, so each post shows a new one.
        r = sd_bus_message_append(call, "susss", options_.appName.c_str(), 0u, options_.appIcon.c_str(),
                                  notice.title.c_str(), body.c_str());
    }
    // Opened and closed even when no actions are sent, since the method's signature has the array
    // in any case. Each action adds two strings, its key and its label.
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
    for (const auto& [key, label] : notice.actions) {
        if (r >= 0 && withActions) r = sd_bus_message_append(call, "ss", key.c_str(), label.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) {
        // The 2 is the number of dictionary entries that follow, each a key, a type and a value;
        // it must change with them.
        r = sd_bus_message_append(call, "a{sv}", 2, "desktop-entry", "s", options_.desktopEntry.c_str(), "urgency",
                                  "y", std::uint8_t{1});
    }
    if (r >= 0) r = sd_bus_message_append(call, "i", -1);
    dbus::ScopedError error;
    sd_bus_message* raw = nullptr;
    if (r >= 0) r = sd_bus_call(bus, call, microseconds(options_.callTimeout), &error.error, &raw);
    dbus::Message reply(raw);
    std::uint32_t id = 0;
    // Only a notice whose clicks can lead somewhere is remembered; for others the id is not even
    // read.
    if (r >= 0 && withActions && onAction && sd_bus_message_read(raw, "u", &id) >= 0) {
        Shown entry{*server, {}, std::move(onAction)};
        for (const auto& action : notice.actions) entry.keys.insert(action.first);
        // A server can give an id again, for example after a restart. The old place in the order
        // goes too, or the new entry would be dropped when the old one's turn came.
        if (shown_.erase(id)) std::erase(order_, id);
        shown_.emplace(id, std::move(entry));
        order_.push_back(id);
        // The oldest go first: with room for 2 and ids 5, 6 and 7 shown, 5 is dropped and a later
        // click on it is ignored.
        while (order_.size() > options_.maxTracked) {
            shown_.erase(order_.front());
            order_.pop_front();
        }
    }
    // Comes after the entry is stored, so that a signal which arrived during the blocking calls
    // can find it.
    bus_->dispatchPending();
}

int FreedesktopNotifications::onActionInvoked(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FreedesktopNotifications*>(userdata);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
    const auto found = self->shown_.find(id);
    const char* sender = sd_bus_message_get_sender(m);
    // The id alone is not enough, as another server may use the same number.
    if (found == self->shown_.end() || !sender || found->second.server != sender) return 0;
    if (!found->second.keys.contains(key)) return 0;
    // Handler and key are copied: the key belongs to the message, and the entry may be gone before
    // the main queue runs this. The entry itself stays until the notice is closed or pushed out.
    self->main_.async([handler = found->second.handler, action = std::string(key)] { handler(action); });
    return 0;
}

int FreedesktopNotifications::onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FreedesktopNotifications*>(userdata);
    std::uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) < 0) return 0;
    const auto found = self->shown_.find(id);
    const char* sender = sd_bus_message_get_sender(m);
    if (found == self->shown_.end() || !sender || found->second.server != sender) return 0;
    // Both are removed together, so the order holds just the ids that are in the table.
    self->shown_.erase(found);
    std::erase(self->order_, id);
    return 0;
}

}  // namespace quorvel::notify
