#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/engines/FirewallEnforcementStatus.h"

namespace quorvel::engines {
class FirewallEngine;
}

namespace quorvel::preferences {

/// What the Advanced pane asks of the filter service's controller. The authentication prompt of
/// an activation or removal is the controller's; the pane only shows the status that results.
class FilterServiceControl {
public:
    /// Called once, on the main queue, with a success flag and an optional message.
    using Completion = std::function<void(bool success, std::optional<std::string> message)>;

    virtual ~FilterServiceControl() = default;
    /// Starts a re-reading of the service's state; the status may change later.
    virtual void checkInstalledHelper() = 0;
    virtual engines::FirewallEnforcementStatus status() const = 0;
    /// Whether this program may activate the service at all (only the installed one may).
    virtual bool canActivate() const { return true; }
    virtual void requestAuthorization(Completion completion) = 0;
    virtual void uninstallHelper(Completion completion) = 0;
};

/// The application's own controller behind the pane's interface. The engine must outlive it.
class FirewallEngineControl final : public FilterServiceControl {
public:
    explicit FirewallEngineControl(engines::FirewallEngine& engine) : engine_(engine) {}
    void checkInstalledHelper() override;
    engines::FirewallEnforcementStatus status() const override;
    bool canActivate() const override;
    void requestAuthorization(Completion completion) override;
    void uninstallHelper(Completion completion) override;

private:
    engines::FirewallEngine& engine_;
};

}  // namespace quorvel::preferences
