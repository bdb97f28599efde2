#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PrivateBus.h"

namespace quorvel::test {

/// Plays systemd's manager on a bus: answers the unit calls the filter service makes, reports each
/// job's end, and can insist that polkit ask the user first.
class FakeSystemd {
public:
    explicit FakeSystemd(const std::string& address);
    ~FakeSystemd();
    bool ready() const { return bus_ != nullptr; }

    /// Calls as "Member argument" with " (interactive)" when the caller allowed the dialog.
    std::vector<std::string> calls() const;

    // What the fake answers; set before the call is made.
    /// Calls not allowing the dialog are refused for interactive authorisation.
    std::atomic<bool> requireApproval{false};
    /// The user dismisses the dialog: interactive calls are refused.
    std::atomic<bool> denyApproval{false};
    void setJobResult(std::string result);
    void setActiveState(std::optional<std::string> state);  // none: the unit is not loaded

private:
    static int method(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int activeStateProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                                   sd_bus_message* reply, void* userdata, sd_bus_error* error);
    int handle(sd_bus_message* m, sd_bus_error* error);
    void serve();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* managerSlot_ = nullptr;
    sd_bus_slot* unitSlot_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string jobResult_ = "done";
    std::optional<std::string> activeState_ = "active";
    std::uint32_t nextJob_ = 1;
};

}  // namespace quorvel::test
