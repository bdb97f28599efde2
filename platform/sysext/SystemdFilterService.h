#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/sysext/ExtensionManager.h"
#include "platform/sysext/FilterConfiguration.h"

namespace quorvel::sysext {

/// The filter service and its configuration through systemd's D-Bus interface on the system bus.
///
/// Activation enables and starts the service unit; deactivation stops and disables it. The
/// configuration file is read directly (it is readable by everyone) and written only by starting
/// one of the fixed oneshot units `quorvel-filter-config@enable|disable|remove.service`, so the
/// application never hands root anything but the choice among three actions. Each call is first
/// made without interactive authorisation; when systemd answers that polkit must ask the user, the
/// request's delegate hears that approval is needed and the call is repeated allowing the dialog.
///
/// Requests and writes run one at a time, in order, on a worker thread of their own; every result
/// is delivered on the main queue. Destruction waits for a request in progress.
class SystemdFilterService final : public ExtensionManager, public FilterConfigurationStore {
public:
    struct Options {
        /// A D-Bus address to talk to in place of the system bus (tests run a bus of their own).
        std::string busAddress;
        std::string serviceUnit = "quorvel-filter.service";
        /// The configuration units' name up to the action: "<prefix><action>.service".
        std::string configurationUnitPrefix = "quorvel-filter-config@";
        std::string configurationPath;
        /// After the filter is switched on, the save waits (bounded) for the service to listen
        /// here, so the first push and ping that follow find it.
        std::string socketPath;
        dispatch::Seconds socketWait = 3.0;
        /// How long one call may wait, the authentication dialog included.
        dispatch::Seconds callTimeout = 300.0;
    };

    /// The installed unit names and paths.
    static Options installedOptions();

    SystemdFilterService(dispatch::Queue& main, Options options);
    ~SystemdFilterService() override;
    SystemdFilterService(const SystemdFilterService&) = delete;
    SystemdFilterService& operator=(const SystemdFilterService&) = delete;

    void submitActivation(std::string_view extensionID, std::weak_ptr<ExtensionRequestDelegate> delegate) override;
    void submitSilentActivation(std::string_view extensionID,
                                std::weak_ptr<ExtensionRequestDelegate> delegate) override;
    void submitDeactivation(std::string_view extensionID, std::weak_ptr<ExtensionRequestDelegate> delegate) override;

    void load(LoadCallback done) override;
    void save(const FilterConfiguration& configuration, ErrorCallback done) override;
    void remove(ErrorCallback done) override;

private:
    class Bus;
    enum class Request { activate, silent, deactivate };

    void submit(Request request, std::string_view extensionID, std::weak_ptr<ExtensionRequestDelegate> delegate);
    // Worker thread only.
    std::optional<std::string> perform(Request request, const std::function<void()>& approvalNeeded);
    std::optional<std::string> runConfigurationUnit(const std::string& action);
    Bus& bus();

    dispatch::Queue& main_;
    const Options options_;
    std::unique_ptr<Bus> bus_;
    dispatch::SerialQueue worker_;  // last: joined before the rest goes
};

}  // namespace quorvel::sysext
