#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "main/core/NotificationCenter.h"
#include "main/core/StoreCollaborators.h"
#include "main/engines/AlertPresenter.h"
#include "main/engines/FirewallEnforcementStatus.h"
#include "main/engines/TrafficStoreAccess.h"
#include "platform/dispatch/Queue.h"
#include "platform/sysext/ExtensionManager.h"
#include "platform/sysext/FilterConfiguration.h"
#include "platform/xpc/Connection.h"
#include "shared/FilterProtocols.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::engines {

/// The application's controller of the filter service: activates and deactivates it, switches its
/// configuration, shows its status, and keeps the filter's policy in step with the store over the
/// one connection to the service.
///
/// Everything but the connection's own work runs on the main queue. Sends, pings and the
/// connection's handlers run on `queue`; the connection and the last sent policy's signature are
/// shared between the two under a lock of their own. Completions are called once, on the main
/// queue, with a success flag and an optional message.
class FirewallEngine final : public StoreFirewall,
                             public TrafficFirewallAccess,
                             public QuorvelFilterClientXPCProtocol,
                             public sysext::ExtensionRequestDelegate,
                             public std::enable_shared_from_this<FirewallEngine> {
public:
    using Completion = std::function<void(bool success, std::optional<std::string> message)>;

    struct Dependencies {
        dispatch::Queue& main;
        /// Serial: "com.tarnwyk.quorvel.nefirewall".
        dispatch::Queue& queue;
        QuorvelStore& store;
        NotificationCenter& notificationCenter;
        sysext::FilterConfigurationStore& filterConfiguration;
        sysext::ExtensionManager& extensionManager;
        AlertPresenter& alerts;
        /// A new, not yet resumed client connection to the filter service.
        std::function<std::shared_ptr<xpc::Connection>()> makeConnection;
        /// The running program's resolved path: only a program inside the installed bundle folder
        /// may activate the service.
        std::string executablePath;
        /// How long quitting waits for the filter to take the all-off policy.
        dispatch::Seconds quitDeliveryTimeout = 1.0;
    };

    /// Makes the controller, checks the installed service and starts following the store's state
    /// announcements. Everything given must outlive it, the two queues also the work it left on
    /// them and the handlers of its last connection.
    static std::shared_ptr<FirewallEngine> create(Dependencies dependencies);
    ~FirewallEngine() override;
    FirewallEngine(const FirewallEngine&) = delete;
    FirewallEngine& operator=(const FirewallEngine&) = delete;

    const FirewallEnforcementStatus& status() const { return status_; }
    /// The filter is enabled and usable; every policy push waits for it.
    bool isAuthorizedForPF() const override { return authorized_; }
    /// Authorised, active, answered the last liveness check, and this program is the installed one
    /// (the service takes no policy from any other).
    bool isEnforcing() const override;
    /// Only a program inside the installed bundle folder can activate the service.
    bool canActivate() const { return isInstalledBundle(); }

    // ---- Activation, configuration and status --------------------------------------------------

    /// Reads the filter configuration and sets the status from it.
    void checkInstalledHelper();
    /// Activates the service and then switches its configuration on.
    void requestAuthorization(Completion completion);
    /// The first-use offer, shown unless the filter is already active.
    void promptAndInstallHelperIfNeeded() override;
    /// Sends the all-off policy, removes the configuration and deactivates the service.
    void uninstallHelper(Completion completion);
    /// Once a launch: has the service that came with this program refreshed.
    void syncBundledExtensionIfNeeded();
    void enableContentFilterConfiguration(Completion completion);

    /// Adds or removes the login autostart entry for the running program. Failures are swallowed.
    static void setOpenAtLogin(bool enabled);

    // The request delegate.
    sysext::ReplacementAction actionForReplacing(const std::string& existingVersion,
                                                 const std::string& replacementVersion) override;
    void requestNeedsUserApproval() override;
    void requestDidFinish(int result) override;
    void requestDidFail(const std::string& localizedDescription) override;

    // ---- Policy push and the connection --------------------------------------------------------

    /// Computes the policy and sends it when it differs from the last one sent, while authorised.
    void pushCurrentPolicy(std::optional<bool> zeroUserAppsOverride = std::nullopt);
    /// The sampler's end of a tick; the process sets are not used.
    void syncState(const std::set<std::int32_t>& blockedPIDs, const std::set<std::int32_t>& allowedPIDs,
                   bool zeroUserAppsAllowed) override;
    void onStateChanged();
    /// Makes the connection unless there is one.
    void ensureXPCConnection();
    /// Pings the service: an answer within 2.5 s makes the status active, anything else approval
    /// pending.
    void verifyExtensionLiveness();
    /// Sends the all-off policy on the caller's thread and waits (bounded) until the filter took it.
    void clearAllRulesOnQuit();

    // The service's reports; they arrive on the connection's thread.
    void didBlockApp(const std::string& executablePath, const std::string& processName) override;
    void didHitDataLimit() override;

    /// The signature of the last policy handed to `queue` (for tests).
    std::string lastPolicySignature() const;
    bool hasConnection() const;
    /// The connection to the service while there is one; other callers may send on it too.
    std::shared_ptr<xpc::Connection> connection() const;

private:
    explicit FirewallEngine(Dependencies dependencies);
    void start();

    bool isInstalledBundle() const;
    void setStatus(bool authorized, FirewallEnforcementStatus status);
    void postStateChanged();
    static void finish(Completion& pending, bool success, std::optional<std::string> message);
    void handleConfigurationSaved(std::optional<std::string> error, Completion completion);

    void setLastPolicySignature(std::string signature);
    void dropConnection();
    void decideLiveness(bool answered);
    void silentSyncFinished();

    /// The delegate of the once-a-launch refresh: its results are told apart from those of the
    /// user's own activation or removal, which may be in flight at the same time.
    class SilentSyncRequest;

    Dependencies deps_;
    std::weak_ptr<FirewallEngine> weakSelf() { return weak_from_this(); }

    // Main queue only.
    FirewallEnforcementStatus status_ = FirewallEnforcementStatus::monitoringOnly();
    bool authorized_ = false;
    /// The service answered the last liveness check since the status last became active.
    bool answered_ = false;
    Completion pendingAuthCompletion_;
    Completion pendingUninstallCompletion_;
    bool isDeactivating_ = false;
    bool hasSyncedExtensionThisLaunch_ = false;
    std::optional<NotificationCenter::Token> observer_;
    std::shared_ptr<SilentSyncRequest> silentSyncRequest_;

    // Shared with `queue` and the connection's thread.
    mutable std::mutex connectionLock_;
    std::shared_ptr<xpc::Connection> xpcConnection_;
    std::string lastPolicySignature_;
};

}  // namespace quorvel::engines
