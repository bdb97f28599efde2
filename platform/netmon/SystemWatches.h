#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/netmon/NetworkFacts.h"

namespace quorvel::netmon {

/// Network changes on Linux: the kernel's link, address and route events (which cover machines
/// without NetworkManager and tunnels it does not manage), and NetworkManager's own announcements
/// (its primary connection, metered state, its start and end), on a thread of their own.
class LinuxNetworkChanges final : public NetworkChangeSource {
public:
    /// `busAddress` empty: the system bus.
    explicit LinuxNetworkChanges(std::string busAddress = {});
    ~LinuxNetworkChanges() override;
    void start(std::function<void()> changed) override;
    void stop() override;

private:
    struct Watch;
    std::string busAddress_;
    std::unique_ptr<Watch> watch_;
};

/// The user's login session as logind sees it (the session's `Active` property on the system
/// bus), on a thread of its own. Without logind nothing is ever reported.
class LogindSessionActivity final : public SessionActivitySource {
public:
    /// `busAddress` empty: the system bus.
    explicit LogindSessionActivity(std::string busAddress = {});
    ~LogindSessionActivity() override;
    void start(std::function<void(bool active)> changed) override;
    void stop() override;

private:
    struct Watch;
    std::string busAddress_;
    std::unique_ptr<Watch> watch_;
};

}  // namespace quorvel::netmon
