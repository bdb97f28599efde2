/*
 * Runs filter service requests and configuration changes as blocking D-Bus calls to systemd on one
 * worker queue, and posts their outcomes to the main queue. Public methods only queue work; the
 * worker opens the shared connection when needed, makes the calls and, for a start or stop, waits
 * until systemd reports that job's end. The configuration file is read directly, but changed only
 * by starting a unit named after the action. The connection and its table of finished jobs are
 * used from the worker alone and so carry no lock.
 */
#include "platform/sysext/SystemdFilterService.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <variant>

#include "platform/dbus/BusOpen.h"
#include "platform/files/FileSystem.h"
#include "shared/FilterIdentifiers.h"
#include "shared/StrictJson.h"

namespace quorvel::sysext {

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
constexpr std::size_t kMaxConfigurationBytes = 64 * 1024;

// Converts to the unit sd-bus expects, cutting off any smaller fraction: 1.5 becomes 1500000.
// Negative values become 0, since casting them to an unsigned type would be undefined.
std::uint64_t microseconds(dispatch::Seconds seconds) {
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds * 1e6);
}

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

/// A D-Bus error as systemd or polkit reported it.
struct CallError {
    // Empty when no D-Bus error was filled in and the text comes from an errno value.
    std::string name;
    std::string text;
};

/// Frees an sd_bus_error when it goes out of scope.
struct ScopedError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ScopedError() { sd_bus_error_free(&error); }
    // Prefers the error's message, then its name, then the errno text. sd-bus returns negative
    // errno values, so -110 is looked up as 110. The strings are copied, so the result outlives
    // this object.
    CallError take(int code) const {
        if (sd_bus_error_is_set(&error)) {
            return {error.name, error.message && *error.message ? error.message : error.name};
        }
        return {"", std::strerror(code < 0 ? -code : code)};
    }
};

}  // namespace

/// The worker thread's connection to the bus, with the jobs systemd reported as finished.
class SystemdFilterService::Bus {
public:
    using Append = std::function<int(sd_bus_message*)>;
    using Result = std::variant<Message, CallError>;

    Bus(std::string address, dispatch::Seconds timeout) : address_(std::move(address)), timeout_(timeout) {}
    ~Bus() {
        // The slot is released before the connection it belongs to. Its callback holds a pointer
        // to this object, so it must not outlive it.
        sd_bus_slot_unref(jobSlot_);
        sd_bus_flush_close_unref(bus_);
    }

    /// Connects on first use; the reason when that is impossible.
    std::optional<std::string> open() {
        if (bus_) return std::nullopt;
        sd_bus* bus = nullptr;
        int r = dbus::openBus(dbus::BusKind::system, address_, &bus);
        if (r < 0) return std::string("Cannot connect to the system bus: ") + std::strerror(-r);
        bus_ = bus;
        // The match is in place before any job is started, so even a job that ends at once leaves
        // its signal in the connection's queue.
        r = sd_bus_match_signal(bus_, &jobSlot_, kSystemd, kManagerPath, kManager, "JobRemoved", &Bus::onJobRemoved,
                                this);
        if (r < 0) return std::string("Cannot follow systemd's jobs: ") + std::strerror(-r);
        // Without a subscriber systemd may keep its job signals to itself.
        call(kManagerPath, kManager, "Subscribe", false, nullptr);
        return std::nullopt;
    }

    // Sends one method call to systemd and blocks until the reply, an error or the timeout. An
    // empty append means the method takes no arguments.
    Result call(const char* path, const char* interface, const char* member, bool interactive, const Append& append) {
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &raw, kSystemd, path, interface, member);
        // Takes ownership at once, so every return below releases the message; raw stays usable
        // while this lives.
        Message message(raw);
        if (r >= 0 && append) r = append(raw);
        // This flag tells the service whether polkit may open a dialog for this call.
        if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(raw, interactive);
        if (r < 0) return CallError{"", std::strerror(-r)};
        ScopedError error;
        sd_bus_message* reply = nullptr;
        r = sd_bus_call(bus_, raw, microseconds(timeout_), &error.error, &reply);
        if (r < 0) return error.take(r);
        return Message(reply);
    }

    /// Calls the manager; when polkit needs to ask the user, says so and calls again allowing it.
    Result callAsking(const char* member, const Append& append, const std::function<void()>& approvalNeeded) {
        // The first try forbids a dialog, so a caller who is already authorised causes no approval
        // notice. The arguments are appended again for a second try, so append must be repeatable.
        auto result = call(kManagerPath, kManager, member, false, append);
        if (auto* error = std::get_if<CallError>(&result);
            error && error->name == SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) {
            // The notice goes out before the second call, because that call blocks while the
            // dialog is open.
            if (approvalNeeded) approvalNeeded();
            result = call(kManagerPath, kManager, member, true, append);
        }
        return result;
    }

    /// Starts or stops `unit` and waits for the job to end; the reason when it did not succeed.
    std::optional<std::string> runJob(const char* member, const std::string& unit,
                                      const std::function<void()>& approvalNeeded) {
        auto result = callAsking(member, [&](sd_bus_message* m) {
            // The "replace" mode lets this job take the place of a conflicting one already queued
            // for the unit.
            return sd_bus_message_append(m, "ss", unit.c_str(), "replace");
        }, approvalNeeded);
        if (auto* error = std::get_if<CallError>(&result)) return error->text;
        // This will point into the reply, which result keeps alive until the function returns.
        const char* job = nullptr;
        if (sd_bus_message_read(std::get<Message>(result).get(), "o", &job) < 0 || !job) {
            return "systemd answered " + std::string(member) + " without a job";
        }
        const auto ended = waitForJob(job);
        if (!ended) return "Timed out waiting for " + unit;
        // A reply to the start or stop call only means the job was queued. Its outcome is the
        // result in the signal, such as "done", "failed" or "timeout", and only the first counts
        // as success.
        if (*ended != "done") return "Job for " + unit + " ended with result '" + *ended + "'";
        return std::nullopt;
    }

    /// The unit's ActiveState ("active", "inactive", "failed" …); none when it is not loaded.
    std::optional<std::string> activeState(const std::string& unit) {
        // GetUnit does not load a unit; it answers with an error for one that is not in memory,
        // which becomes nullopt here.
        auto result = call(kManagerPath, kManager, "GetUnit", false,
                           [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", unit.c_str()); });
        if (!std::holds_alternative<Message>(result)) return std::nullopt;
        const char* path = nullptr;
        if (sd_bus_message_read(std::get<Message>(result).get(), "o", &path) < 0 || !path) return std::nullopt;
        ScopedError error;
        char* state = nullptr;
        if (sd_bus_get_property_string(bus_, kSystemd, path, kUnit, "ActiveState", &error.error, &state) < 0) {
            return std::nullopt;
        }
        std::string text = state;
        // sd-bus allocates the property string for the caller, so it is copied and then freed.
        std::free(state);
        return text;
    }

private:
    // Handles bus traffic until the signal for this job has been recorded, and returns its result
    // text. The deadline is for the whole wait, not for each message.
    std::optional<std::string> waitForJob(const std::string& job) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_);
        while (!finishedJobs_.contains(job)) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) return std::nullopt;
            // A positive value means something was handled, and more may be queued, so the table
            // is checked again before sleeping.
            if (processed > 0) continue;
            const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            // Sleeps only for what is left of the deadline; other traffic may wake it early, and
            // the loop then recomputes the rest.
            if (left <= 0 || sd_bus_wait(bus_, microseconds(left)) < 0) return std::nullopt;
        }
        auto result = finishedJobs_.at(job);
        // The entry is dropped once used, so it cannot answer a later wait.
        finishedJobs_.erase(job);
        return result;
    }

    // Runs inside sd_bus_process on the worker. It records the end of any unit's job, and
    // waitForJob picks its own by object path.
    static int onJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
        std::uint32_t id = 0;
        const char* job = nullptr;
        const char* unit = nullptr;
        const char* result = nullptr;
        if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0 && job && result) {
            static_cast<Bus*>(userdata)->finishedJobs_[job] = result;
        }
        // Zero lets sd-bus go on to other handlers of the same message.
        return 0;
    }

    std::string address_;
    dispatch::Seconds timeout_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* jobSlot_ = nullptr;
    std::map<std::string, std::string> finishedJobs_;
};

// Fills in only the two paths; unit names and time limits keep the defaults from Options.
SystemdFilterService::Options SystemdFilterService::installedOptions() {
    Options options;
    options.configurationPath = std::string(kQuorvelFilterConfigurationPath);
    options.socketPath = std::string(kQuorvelSocketPath);
    return options;
}

// The bus is built from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before bus_.
SystemdFilterService::SystemdFilterService(dispatch::Queue& main, Options options)
    : main_(main),
      options_(std::move(options)),
      bus_(std::make_unique<Bus>(options_.busAddress, options_.callTimeout)),
      worker_("com.tarnwyk.quorvel.sysext") {}

// Defined here because destroying the unique_ptr needs the complete Bus type.
SystemdFilterService::~SystemdFilterService() = default;

SystemdFilterService::Bus& SystemdFilterService::bus() { return *bus_; }

void SystemdFilterService::submitActivation(std::string_view id, std::weak_ptr<ExtensionRequestDelegate> delegate) {
    submit(Request::activate, id, std::move(delegate));
}

void SystemdFilterService::submitSilentActivation(std::string_view id,
                                                  std::weak_ptr<ExtensionRequestDelegate> delegate) {
    submit(Request::silent, id, std::move(delegate));
}

void SystemdFilterService::submitDeactivation(std::string_view id, std::weak_ptr<ExtensionRequestDelegate> delegate) {
    submit(Request::deactivate, id, std::move(delegate));
}

void SystemdFilterService::submit(Request request, std::string_view extensionID,
                                  std::weak_ptr<ExtensionRequestDelegate> delegate) {
    if (extensionID != kQuorvelExtensionBundleID) {
        // Even this immediate refusal is posted, so the delegate is not called from within submit.
        // The id is copied because the view may be gone by then.
        main_.async([delegate, id = std::string(extensionID)] {
            if (auto d = delegate.lock()) d->requestDidFail("No filter service is named " + id + ".");
        });
        return;
    }
    worker_.async([this, request, delegate] {
        // Activation and deactivation each make two calls that may need approval; this flag limits
        // the delegate to one notice per request.
        bool asked = false;
        const auto error = perform(request, [&] {
            if (asked) return;
            asked = true;
            main_.async([delegate] {
                if (auto d = delegate.lock()) d->requestNeedsUserApproval();
            });
        });
        // The delegate is locked only when the task runs on the main queue, so a waiting request
        // does not keep it alive.
        main_.async([delegate, error] {
            auto d = delegate.lock();
            if (!d) return;
            if (error) d->requestDidFail(*error);
            else d->requestDidFinish(0);
        });
    });
}

std::optional<std::string> SystemdFilterService::perform(Request request,
                                                         const std::function<void()>& approvalNeeded) {
    if (auto error = bus().open()) return error;
    const std::string& unit = options_.serviceUnit;
    // Makes the argument writer for enabling or disabling unit files: a list of one unit, then
    // runtime as 0 for a lasting change, and for enabling also force as 1 to replace conflicting
    // links.
    const auto unitList = [&](bool withForce) {
        return [&unit, withForce](sd_bus_message* m) {
            return withForce ? sd_bus_message_append(m, "asbb", 1, unit.c_str(), 0, 1)
                             : sd_bus_message_append(m, "asb", 1, unit.c_str(), 0);
        };
    };
    switch (request) {
        case Request::activate: {
            // Enabling comes first, and its failure leaves the service unstarted. If starting
            // fails instead, the unit stays enabled.
            auto enabled = bus().callAsking("EnableUnitFiles", unitList(true), approvalNeeded);
            if (auto* error = std::get_if<CallError>(&enabled)) return error->text;
            return bus().runJob("StartUnit", unit, approvalNeeded);
        }
        case Request::silent: {
            // Never asks: the service the package put in place is in use when it runs.
            const auto state = bus().activeState(unit);
            // Only "active" passes; a unit still starting gives an error such as
            // "quorvel-filter.service is activating".
            if (state == "active") return std::nullopt;
            return unit + " is " + state.value_or("not loaded");
        }
        case Request::deactivate: {
            // If the stop fails, the unit is left enabled.
            if (auto error = bus().runJob("StopUnit", unit, approvalNeeded)) return error;
            auto disabled = bus().callAsking("DisableUnitFiles", unitList(false), approvalNeeded);
            if (auto* error = std::get_if<CallError>(&disabled)) return error->text;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void SystemdFilterService::load(LoadCallback done) {
    // Sharing the worker with writes means a load sees the effect of every save queued before it.
    worker_.async([this, done = std::move(done)] {
        const auto& files = files::RealFileSystem::shared();
        const std::string& path = options_.configurationPath;
        std::optional<std::string> error;
        FilterConfiguration configuration;
        if (files.exists(path)) {
            if (const auto text = files.readFile(path, kMaxConfigurationBytes)) {
                try {
                    // When decoding throws, the assignment does not happen, so the callback gets
                    // the default configuration along with the error.
                    configuration = decodeFilterConfiguration(*text);
                } catch (const json::DecodeError& e) {
                    error = "The filter configuration " + path + " is not valid: " + e.what();
                }
            } else {
                error = "The filter configuration " + path + " could not be read.";
            }
        }
        main_.async([done, error, configuration] { done(error, configuration); });
    });
}

void SystemdFilterService::save(const FilterConfiguration& configuration, ErrorCallback done) {
    std::optional<std::string> action;
    // The whole value must match, so a changed description is refused even if the flag is valid.
    // Both tests cannot succeed, since they differ in enabled.
    if (configuration == quorvelFilterConfiguration(true)) action = "enable";
    if (configuration == quorvelFilterConfiguration(false)) action = "disable";
    if (!action) {
        main_.async([done = std::move(done)] { done("Only Quorvel's own filter configuration can be saved."); });
        return;
    }
    worker_.async([this, action = *action, done = std::move(done)] {
        auto error = runConfigurationUnit(action);
        main_.async([done, error] { done(error); });
    });
}

void SystemdFilterService::remove(ErrorCallback done) {
    worker_.async([this, done = std::move(done)] {
        auto error = runConfigurationUnit("remove");
        main_.async([done, error] { done(error); });
    });
}

std::optional<std::string> SystemdFilterService::runConfigurationUnit(const std::string& action) {
    if (auto error = bus().open()) return error;
    if (auto error = bus().runJob("StartUnit", options_.configurationUnitPrefix + action + ".service", {})) {
        return error;
    }
    if (action == "enable" && !options_.socketPath.empty()) {
        const auto& files = files::RealFileSystem::shared();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.socketWait);
        // Checks about every 20 ms, so some 150 times in the default 3 seconds. Running out of
        // time is not an error, because the configuration has already been written.
        while (!files.exists(options_.socketPath) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::sysext
