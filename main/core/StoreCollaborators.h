#pragma once

#include <string>

#include "main/core/OptionEnums.h"

namespace quorvel {

/// What the store asks of the notification engine. The engine applies its own cool-downs and
/// settings; the store expects no result.
class StoreNotifications {
public:
    virtual ~StoreNotifications() = default;
    virtual void handleBlockedAttempt(const std::string& appID, const std::string& appName) = 0;
    virtual void notifyDataThreshold(const std::string& profileName, bool critical, const std::string& limitText) = 0;
    virtual void notifyAutoSwitch(bool enabled, const std::string& networkName) = 0;
    virtual void notifyScheduledActivation(const std::string& profileName) = 0;
    virtual void notifyPresetEnded(QuickPresetMode preset) = 0;
};

/// What the store asks of the scheduler engine after the schedules were edited. The engine may
/// call back into the store (`applySchedulerState`) before this returns.
class StoreScheduler {
public:
    virtual ~StoreScheduler() = default;
    virtual void evaluateNow() = 0;
};

/// What the store asks of the firewall controller.
class StoreFirewall {
public:
    virtual ~StoreFirewall() = default;
    /// True while the filter service is enabled and answering.
    virtual bool isAuthorizedForPF() const = 0;
    /// True only while the filter service really stops what the policy blocks: it is enabled, it
    /// answered, and this program is the installed one it takes policies from. Until then nothing
    /// may be called blocked.
    virtual bool isEnforcing() const = 0;
    /// Offers, once, to enable the filter service.
    virtual void promptAndInstallHelperIfNeeded() = 0;
};

/// Stand-ins that do nothing, for the time before the engines exist and for tests that do not
/// look at them.
class NullStoreNotifications final : public StoreNotifications {
public:
    void handleBlockedAttempt(const std::string&, const std::string&) override {}
    void notifyDataThreshold(const std::string&, bool, const std::string&) override {}
    void notifyAutoSwitch(bool, const std::string&) override {}
    void notifyScheduledActivation(const std::string&) override {}
    void notifyPresetEnded(QuickPresetMode) override {}
};

class NullStoreScheduler final : public StoreScheduler {
public:
    void evaluateNow() override {}
};

class NullStoreFirewall final : public StoreFirewall {
public:
    bool isAuthorizedForPF() const override { return false; }
    bool isEnforcing() const override { return false; }
    void promptAndInstallHelperIfNeeded() override {}
};

}  // namespace quorvel
