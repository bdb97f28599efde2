/*
 * Drives the filter service through its life: finding it at start, enabling, refreshing and
 * removing it, and tracking what may be claimed about it. Enabling runs in stages, from the
 * activation request through loading and saving the configuration to connecting and pushing the
 * policy. One delegate serves activation and deactivation, and isDeactivating_ tells their results
 * apart. Callbacks hold the engine weakly and do nothing once it is gone. Being authorized is not
 * the same as enforcing, which also needs an answer from the service.
 */
#include "main/engines/FirewallEngine.h"

#include "main/engines/LaunchAtLogin.h"
#include "shared/FilterIdentifiers.h"

namespace quorvel::engines {

namespace {

// The filter service takes policies only from the installed program: a root-owned
// /opt/Quorvel/bin/quorvel that no one else can change.
const Alert kInstallFirstAlert{
    .style = Alert::Style::warning,
    .messageText = "Install Quorvel in /opt/Quorvel First",
    .informativeText = "The filter service takes its rules only from Quorvel installed in /opt/Quorvel, owned by root. "
                       "This copy can show traffic but cannot block it. Install Quorvel there and start it from there.",
    .buttons = {"OK"},
};

// The order of the buttons matters: promptAndInstallHelperIfNeeded takes index 0 as consent.
const Alert kFirstUseAlert{
    .style = Alert::Style::informational,
    .messageText = "Enable the Quorvel Filter Service?",
    .informativeText = "Quorvel's filter service (quorvel-filter, a systemd service) decides for every new connection "
                       "whether its application may use the network, over IPv4 and IPv6. Until it runs, Quorvel only "
                       "shows traffic and blocks nothing. Enabling it starts the service through systemd; polkit asks "
                       "for an administrator's password.",
    .buttons = {"Enable Now", "Monitor Only"},
};

}  // namespace

// A delegate separate from the engine, so that a background refresh does not run requestDidFinish,
// which would save the configuration again and complete a pending authorization. It holds the
// engine weakly because the engine keeps the request in silentSyncRequest_, and a strong pointer
// would form a cycle.
class FirewallEngine::SilentSyncRequest final : public sysext::ExtensionRequestDelegate {
public:
    explicit SilentSyncRequest(std::weak_ptr<FirewallEngine> engine) : engine_(std::move(engine)) {}
    sysext::ReplacementAction actionForReplacing(const std::string&, const std::string&) override {
        return sysext::ReplacementAction::replace;
    }
    void requestNeedsUserApproval() override {
        if (auto engine = engine_.lock()) engine->requestNeedsUserApproval();
    }
    void requestDidFinish(int) override {
        if (auto engine = engine_.lock()) engine->silentSyncFinished();
    }
    // A refresh that fails changes nothing: the service that runs stays in use.
    void requestDidFail(const std::string&) override {}

private:
    std::weak_ptr<FirewallEngine> engine_;
};

// Start is a separate step because its callbacks need weakSelf, which works only once a shared_ptr
// owns the object, and that is not yet so in the constructor.
std::shared_ptr<FirewallEngine> FirewallEngine::create(Dependencies dependencies) {
    std::shared_ptr<FirewallEngine> engine(new FirewallEngine(std::move(dependencies)));
    engine->start();
    return engine;
}

FirewallEngine::FirewallEngine(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Removes the observer and invalidates the connection, so neither outlives the engine.
FirewallEngine::~FirewallEngine() {
    if (observer_) deps_.notificationCenter.remove(*observer_);
    if (auto connection = this->connection()) connection->invalidate();
}

void FirewallEngine::start() {
    checkInstalledHelper();
    observer_ = deps_.notificationCenter.observe(NotificationName::quorvelStateDidChange,
                                                 [weak = weakSelf()](const auto&) {
                                                     if (auto self = weak.lock()) self->onStateChanged();
                                                 });
}

// The added slash makes this a match on a whole folder name, so a sibling folder whose name merely
// begins the same way does not count.
bool FirewallEngine::isInstalledBundle() const {
    const std::string folder = std::string(kQuorvelBundleFolder) + "/";
    return deps_.executablePath.starts_with(folder);
}

// Keeps answered_ only when the engine was already authorized and active and stays so. Repeating
// the active status therefore does not interrupt enforcement, while going from monitoring only to
// active clears the flag. This method never sets the flag to true.
void FirewallEngine::setStatus(bool authorized, FirewallEnforcementStatus status) {
    // A status that becomes active again waits for the service's next answer before it enforces.
    if (!authorized || status != FirewallEnforcementStatus::activeHelperDaemon() || !authorized_ ||
        status_ != FirewallEnforcementStatus::activeHelperDaemon()) {
        answered_ = false;
    }
    authorized_ = authorized;
    status_ = std::move(status);
}

// Stricter than the status shown to the user: the label can already read active while this is
// still false because the service has not answered.
bool FirewallEngine::isEnforcing() const {
    return authorized_ && answered_ && status_ == FirewallEnforcementStatus::activeHelperDaemon() &&
           isInstalledBundle();
}

void FirewallEngine::postStateChanged() { deps_.notificationCenter.post(NotificationName::quorvelStateDidChange); }

// The member is emptied before the call, so a completion runs at most once and may start a new
// request that stores its own completion without having it wiped afterwards.
void FirewallEngine::finish(Completion& pending, bool success, std::optional<std::string> message) {
    Completion completion = std::move(pending);
    pending = nullptr;
    if (completion) completion(success, std::move(message));
}

void FirewallEngine::checkInstalledHelper() {
    deps_.filterConfiguration.load([weak = weakSelf()](std::optional<std::string> error,
                                                       sysext::FilterConfiguration configuration) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->setStatus(false, FirewallEnforcementStatus::error(*error));
            return;
        }
        // Both parts are needed: an enabled configuration without provider settings counts as
        // monitoring only.
        if (configuration.enabled && configuration.providerConfiguration) {
            self->setStatus(true, FirewallEnforcementStatus::activeHelperDaemon());
            // The connection comes before the push that uses it, and the liveness check follows
            // because a stored configuration says nothing about a running service.
            self->ensureXPCConnection();
            self->pushCurrentPolicy();
            self->verifyExtensionLiveness();
            self->syncBundledExtensionIfNeeded();
        } else {
            self->setStatus(false, FirewallEnforcementStatus::monitoringOnly());
        }
        self->postStateChanged();
    });
}

// Runs at most once per engine, and only from the installed program. The flag is set before
// submitting, so a repeated call cannot send a second request.
void FirewallEngine::syncBundledExtensionIfNeeded() {
    if (hasSyncedExtensionThisLaunch_ || !isInstalledBundle()) return;
    hasSyncedExtensionThisLaunch_ = true;
    silentSyncRequest_ = std::make_shared<SilentSyncRequest>(weakSelf());
    deps_.extensionManager.submitSilentActivation(kQuorvelExtensionBundleID, silentSyncRequest_);
}

// Replacing the service makes the old connection and the memory of the last policy stale. Both are
// dropped on the engine's queue first, and only then does the main queue reconnect and push, since
// computing a policy reads the store, which is allowed only there.
void FirewallEngine::silentSyncFinished() {
    deps_.queue.async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        self->dropConnection();
        self->setLastPolicySignature("");
        self->deps_.main.async([weak] {
            if (auto self = weak.lock()) {
                self->ensureXPCConnection();
                self->pushCurrentPolicy();
            }
        });
    });
}

// The installed program submits an activation, and the completion waits in pendingAuthCompletion_
// until the request and the configuration steps end. Any other copy shows the install alert and
// reports failure.
void FirewallEngine::requestAuthorization(Completion completion) {
    if (isInstalledBundle()) {
        // Cleared so that the result of this request is not taken for that of an earlier
        // deactivation.
        isDeactivating_ = false;
        pendingAuthCompletion_ = std::move(completion);
        deps_.extensionManager.submitActivation(kQuorvelExtensionBundleID, weakSelf());
        return;
    }
    // Deferred to the main queue because alerts may run only there; the caller returns before the
    // alert appears.
    deps_.main.async([weak = weakSelf(), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // The alert has told the user; the completion carries no message that would say it twice.
        self->deps_.alerts.runModal(kInstallFirstAlert);
        if (completion) completion(false, std::nullopt);
    });
}

void FirewallEngine::promptAndInstallHelperIfNeeded() {
    // An authorized engine still makes the offer while approval is pending, as
    // requestNeedsUserApproval leaves authorized_ unchanged.
    if (authorized_ && status_ != FirewallEnforcementStatus::needsHelperUpgrade()) return;
    // An offer this copy cannot keep would only lead to a second alert saying so.
    if (!isInstalledBundle()) return;
    // Only the first button enables the service. Monitor Only is index 1 and a dismissed alert
    // gives kAlertDismissed, so both leave everything as it is.
    if (deps_.alerts.runModal(kFirstUseAlert) == 0) requestAuthorization([](bool, std::optional<std::string>) {});
}

sysext::ReplacementAction FirewallEngine::actionForReplacing(const std::string&, const std::string&) {
    return sysext::ReplacementAction::replace;
}

// Clearing answered_ ends any claim of enforcing until the service answers again.
void FirewallEngine::requestNeedsUserApproval() {
    answered_ = false;
    status_ = FirewallEnforcementStatus::needsHelperUpgrade();
    postStateChanged();
}

// The end of a deactivation completes the uninstall. The end of an activation is only half of an
// authorization, because the filter configuration must still be enabled.
void FirewallEngine::requestDidFinish(int) {
    if (isDeactivating_) {
        isDeactivating_ = false;
        setStatus(false, FirewallEnforcementStatus::monitoringOnly());
        dropConnection();
        postStateChanged();
        // The completion runs last, when the status is set, the connection dropped and observers
        // told, so it sees the final state.
        finish(pendingUninstallCompletion_, true, std::nullopt);
    } else {
        enableContentFilterConfiguration([weak = weakSelf()](bool success, std::optional<std::string> message) {
            if (auto self = weak.lock()) finish(self->pendingAuthCompletion_, success, std::move(message));
        });
    }
}

// A failed deactivation still shows monitoring only and not an error, because uninstallHelper
// submits it after asking for the configuration to be removed. A failed activation shows the
// system's text.
void FirewallEngine::requestDidFail(const std::string& localizedDescription) {
    if (isDeactivating_) {
        isDeactivating_ = false;
        setStatus(false, FirewallEnforcementStatus::monitoringOnly());
        finish(pendingUninstallCompletion_, false, localizedDescription);
    } else {
        setStatus(false, FirewallEnforcementStatus::error(localizedDescription));
        postStateChanged();
        finish(pendingAuthCompletion_, false, localizedDescription);
    }
}

// Loads, changes and saves the configuration, so fields not overwritten here keep their loaded
// values. The completion receives either the load error or the outcome of
// handleConfigurationSaved.
void FirewallEngine::enableContentFilterConfiguration(Completion completion) {
    deps_.filterConfiguration.load([weak = weakSelf(), completion = std::move(completion)](
                                       std::optional<std::string> error, sysext::FilterConfiguration configuration) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->answered_ = false;
            self->status_ = FirewallEnforcementStatus::error(*error);
            if (completion) completion(false, *error);
            return;
        }
        // Only Quorvel's own provider settings are ever stored, whatever was there before.
        const auto wanted = sysext::quorvelFilterConfiguration(true);
        configuration.providerConfiguration = wanted.providerConfiguration;
        configuration.localizedDescription = wanted.localizedDescription;
        configuration.enabled = true;
        self->deps_.filterConfiguration.save(configuration, [weak, completion](std::optional<std::string> error) {
            if (auto self = weak.lock()) self->handleConfigurationSaved(std::move(error), completion);
        });
    });
}

// Success is shown only after the save, and a failed save takes authorization away.
void FirewallEngine::handleConfigurationSaved(std::optional<std::string> error, Completion completion) {
    if (error) {
        setStatus(false, FirewallEnforcementStatus::error(*error));
        postStateChanged();
        if (completion) completion(false, *error);
        return;
    }
    setStatus(true, FirewallEnforcementStatus::activeHelperDaemon());
    // The stored signature is reset before the push, so the policy is not judged against one sent
    // before this activation.
    setLastPolicySignature("");
    ensureXPCConnection();
    pushCurrentPolicy();
    // A saved configuration does not prove the service runs: without this check a service that
    // never started would show as active while every push fails.
    verifyExtensionLiveness();
    postStateChanged();
    if (completion) completion(true, std::nullopt);
}

// Clears the rules, removes the configuration and then deactivates the service, each step starting
// after the one before. The result reaches the completion through requestDidFinish or
// requestDidFail.
void FirewallEngine::uninstallHelper(Completion completion) {
    clearAllRulesOnQuit();
    // The configuration goes first so the service, while it still runs, stops filtering at once.
    deps_.filterConfiguration.remove([weak = weakSelf(), completion = std::move(completion)](
                                         std::optional<std::string>) mutable {
        auto self = weak.lock();
        if (!self) return;
        // Set just before submitting, so results that arrive while the configuration is still
        // being removed are not taken for the deactivation's.
        self->isDeactivating_ = true;
        self->pendingUninstallCompletion_ = std::move(completion);
        self->deps_.extensionManager.submitDeactivation(kQuorvelExtensionBundleID, self);
    });
}

void FirewallEngine::setOpenAtLogin(bool enabled) {
    sysext::RealAutostartFolder folder;
    // The namespace is needed: inside the class the plain name finds this one-argument member and
    // hides the free function.
    engines::setOpenAtLogin(enabled, folder, sysext::runningProgramPath());
}

}  // namespace quorvel::engines
