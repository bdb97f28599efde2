/*
 * Plays a systemd manager and one unit object on a given bus, answering from a background thread.
 * The constructor connects, claims the bus name, registers both objects and starts the thread;
 * sd-bus then passes method calls through a static function into handle and property reads to
 * activeStateProperty. Tests set the answers and read the call log from their own thread, so
 * mutex_ guards that state. bus_ stays null when connecting or claiming the name fails, and no
 * thread is started then.
 */
#include "tests/platform/sysext/FakeSystemd.h"

#include <cerrno>

namespace quorvel::test {

namespace {

// Uses systemd's path escaping: _2d is '-' and _2e is '.', giving quorvel-filter.service, the one
// name GetUnit accepts.
constexpr const char* kUnitPath = "/org/freedesktop/systemd1/unit/quorvel_2dfilter_2eservice";

}  // namespace

FakeSystemd::FakeSystemd(const std::string& address) {
    if (address.empty()) return;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) < 0) {
        sd_bus_unref(bus);
        return;
    }
    // Static because sd-bus keeps a pointer to the table, not a copy. The UNPRIVILEGED flag turns
    // off sd-bus's own check of the caller, which leaves refusals to handle.
    static const sd_bus_vtable managerVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Subscribe", "", "", &FakeSystemd::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", &FakeSystemd::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", &FakeSystemd::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("StartUnit", "ss", "o", &FakeSystemd::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("StopUnit", "ss", "o", &FakeSystemd::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetUnit", "s", "o", &FakeSystemd::method, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable unitVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveState", "s", &FakeSystemd::activeStateProperty, 0, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus, &managerSlot_, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                             managerVtable, this);
    sd_bus_add_object_vtable(bus, &unitSlot_, kUnitPath, "org.freedesktop.systemd1.Unit", unitVtable, this);
    bus_ = bus;
    thread_ = std::thread([this] { serve(); });
}

// The thread works on bus_ until it ends, so it is joined before anything is released. After a
// failed setup the pointers are null, which these sd-bus calls accept.
FakeSystemd::~FakeSystemd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(unitSlot_);
    sd_bus_slot_unref(managerSlot_);
    sd_bus_flush_close_unref(bus_);
}

std::vector<std::string> FakeSystemd::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeSystemd::setJobResult(std::string result) {
    std::lock_guard lock(mutex_);
    jobResult_ = std::move(result);
}

void FakeSystemd::setActiveState(std::optional<std::string> state) {
    std::lock_guard lock(mutex_);
    activeState_ = std::move(state);
}

void FakeSystemd::serve() {
    while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        // Zero means nothing was pending. The wait is capped at 50000 microseconds, so an idle
        // thread notices stop_ within about 50 ms.
        if (r == 0) sd_bus_wait(bus_, 50000);
    }
}

int FakeSystemd::method(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return static_cast<FakeSystemd*>(userdata)->handle(m, error);
}

int FakeSystemd::handle(sd_bus_message* m, sd_bus_error* error) {
    const std::string member = sd_bus_message_get_member(m);
    const bool interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
    std::string argument;
    if (member == "EnableUnitFiles" || member == "DisableUnitFiles") {
        char** units = nullptr;
        sd_bus_message_read_strv(m, &units);
        // The caller owns the strings and the array, so both are freed. Several names would be
        // joined without a separator.
        for (char** u = units; u && *u; ++u) {
            argument += *u;
            std::free(*u);
        }
        std::free(units);
    } else if (member != "Subscribe") {
        const char* unit = nullptr;
        sd_bus_message_read(m, "s", &unit);
        argument = unit ? unit : "";
    }
    std::string jobResult;
    std::optional<std::string> activeState;
    std::uint32_t job;
    {
        // Logging comes before the approval checks, so refused calls are listed too. Subscribe is
        // not logged but still uses up a job number: if it comes first it takes 1, and a StartUnit
        // after it gets job/2.
        std::lock_guard lock(mutex_);
        if (member != "Subscribe") calls_.push_back(member + " " + argument + (interactive ? " (interactive)" : ""));
        jobResult = jobResult_;
        activeState = activeState_;
        job = nextJob_++;
    }
    const bool privileged = member != "Subscribe" && member != "GetUnit";
    // With both switches set, a call without the interactive flag gets this error, and a repeat
    // with the flag gets the access denial below.
    if (privileged && requireApproval && !interactive) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED,
                                "Interactive authentication required.");
    }
    if (privileged && denyApproval) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");

    if (member == "Subscribe") return sd_bus_reply_method_return(m, "");
    if (member == "EnableUnitFiles") return sd_bus_reply_method_return(m, "ba(sss)", 1, 0);
    if (member == "DisableUnitFiles") return sd_bus_reply_method_return(m, "a(sss)", 0);
    if (member == "GetUnit") {
        if (!activeState || argument != "quorvel-filter.service") {
            return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit not loaded.");
        }
        return sd_bus_reply_method_return(m, "o", kUnitPath);
    }
    const std::string jobPath = "/org/freedesktop/systemd1/job/" + std::to_string(job);
    // The reply goes out before JobRemoved on the same connection, so the caller knows its job
    // path when the signal arrives.
    int r = sd_bus_reply_method_return(m, "o", jobPath.c_str());
    if (r < 0) return r;
    return sd_bus_emit_signal(bus_, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "JobRemoved",
                              "uoss", job, jobPath.c_str(), argument.c_str(), jobResult.c_str());
}

int FakeSystemd::activeStateProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                     void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeSystemd*>(userdata);
    std::lock_guard lock(self->mutex_);
    // The unit object stays registered even with no state set, so a direct read still needs a
    // value.
    return sd_bus_message_append(reply, "s", self->activeState_.value_or("inactive").c_str());
}

}  // namespace quorvel::test
