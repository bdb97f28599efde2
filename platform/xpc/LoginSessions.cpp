/*
 * Asks logind who has an active session at a local seat and builds the rule that admits uids from
 * the answer. Whether logind is there is settled once, at construction, while sessions are queried
 * afresh on each call. `watch` hooks a login monitor into an event loop, so the caller learns when
 * to ask again.
 */
#include "platform/xpc/LoginSessions.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvel::xpc {

namespace {

// Frees an sd-login string array.
struct StringArray {
    char** items = nullptr;
    int count = 0;
    ~StringArray() {
        // sd-login allocates each string as well as the array, so both have to be freed.
        for (int i = 0; i < count; ++i) std::free(items[i]);
        std::free(items);
    }
};

// A session counts when it is on a seat (a console or a graphical login at the machine) and not
// remote; sessions without a seat (ssh, services, background jobs) never do.
bool isLocalSeatSession(const char* session) {
    char* seat = nullptr;
    if (sd_session_get_seat(session, &seat) < 0 || !seat) return false;
    std::free(seat);
    // The call returns a negative number on failure, so comparing with 0 makes a session of
    // unknown origin count as not local.
    return sd_session_is_remote(session) == 0;
}

}  // namespace

struct SystemLoginSessions::Monitor {
    sd_login_monitor* monitor = nullptr;
    dispatch::EventLoop* loop = nullptr;
    dispatch::EventLoop::WatchId watch = 0;
    ~Monitor() {
        // The watch goes first because releasing the monitor closes the descriptor the loop polls.
        // The loop must therefore outlive this object. After a failed setup `loop` is still null
        // and this step is skipped.
        if (loop && watch) loop->unwatch(watch);
        if (monitor) sd_login_monitor_unref(monitor);
    }
};

// sd_booted() tells whether systemd runs; logind keeps its seats under /run/systemd/seats.
SystemLoginSessions::SystemLoginSessions()
    : available_(sd_booted() > 0 && ::access("/run/systemd/seats/", F_OK) == 0) {}

SystemLoginSessions::~SystemLoginSessions() = default;

bool SystemLoginSessions::hasActiveLocalSession(uid_t uid) const {
    if (!available_) return false;
    StringArray sessions;
    // The 1 asks for active sessions only, which leaves out a user who has been switched away.
    sessions.count = sd_uid_get_sessions(uid, 1, &sessions.items);
    if (sessions.count < 0) {
        sessions.count = 0;
        return false;
    }
    for (int i = 0; i < sessions.count; ++i) {
        if (isLocalSeatSession(sessions.items[i])) return true;
    }
    return false;
}

std::vector<uid_t> SystemLoginSessions::activeLocalUsers() const {
    std::vector<uid_t> users;
    if (!available_) return users;
    uid_t* uids = nullptr;
    const int n = sd_get_uids(&uids);
    // On failure `n` is negative, so the loop is skipped and the result is empty.
    for (int i = 0; i < n; ++i) {
        if (hasActiveLocalSession(uids[i])) users.push_back(uids[i]);
    }
    std::free(uids);
    std::sort(users.begin(), users.end());
    return users;
}

std::optional<std::string> SystemLoginSessions::watch(dispatch::EventLoop& loop, std::function<void()> changed) {
    if (!available_) return "no logind";
    auto monitor = std::make_unique<Monitor>();
    if (const int r = sd_login_monitor_new(nullptr, &monitor->monitor); r < 0) {
        return std::string("sd_login_monitor_new: ") + std::strerror(-r);
    }
    const int fd = sd_login_monitor_get_fd(monitor->monitor);
    const int events = sd_login_monitor_get_events(monitor->monitor);
    if (fd < 0 || events < 0) return "sd_login_monitor_get_fd failed";
    monitor->loop = &loop;
    // The callback can hold a bare pointer because `Monitor` removes the watch before it releases
    // the monitor.
    sd_login_monitor* raw = monitor->monitor;
    monitor->watch = loop.watch(fd, static_cast<short>(events), [raw, changed = std::move(changed)](short) {
        // Flushing clears the pending wake-up; otherwise the descriptor would stay readable and
        // the loop would call back again and again.
        sd_login_monitor_flush(raw);
        changed();
    });
    // A second `watch` replaces the earlier monitor, whose destructor ends the old watch.
    monitor_ = std::move(monitor);
    return std::nullopt;
}

std::function<bool(uid_t)> localUserRule(std::shared_ptr<const LoginSessions> sessions) {
    return [sessions = std::move(sessions)](uid_t uid) {
        // Sessions are looked up each time the rule runs, so a user who logs out is refused at the
        // next check.
        return uid == 0 || !sessions->available() || sessions->hasActiveLocalSession(uid);
    };
}

}  // namespace quorvel::xpc
