#pragma once

#include <string>

namespace quorvel::engines {

/// What the user is shown about the filter service. Two `error` values are equal only when their
/// messages are.
class FirewallEnforcementStatus {
public:
    enum class Kind { error, monitoringOnly, activeHelperDaemon, needsHelperUpgrade };

    /// The last configuration or activation step failed; `message` is the system's own text.
    static FirewallEnforcementStatus error(std::string message) { return {Kind::error, std::move(message)}; }
    /// The filter is not enabled; traffic is only shown.
    static FirewallEnforcementStatus monitoringOnly() { return {Kind::monitoringOnly, {}}; }
    /// The filter is enabled and the service answers.
    static FirewallEnforcementStatus activeHelperDaemon() { return {Kind::activeHelperDaemon, {}}; }
    /// The user must still approve the service, or it does not answer.
    static FirewallEnforcementStatus needsHelperUpgrade() { return {Kind::needsHelperUpgrade, {}}; }

    Kind kind() const { return kind_; }
    /// The error's text; empty for the other cases.
    const std::string& message() const { return message_; }
    std::string label() const;

    friend bool operator==(const FirewallEnforcementStatus&, const FirewallEnforcementStatus&) = default;

private:
    FirewallEnforcementStatus(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace quorvel::engines
