// The policy push, the connection to the filter service, the liveness check and the service's
// reports.

#include <condition_variable>

#include "main/core/QuorvelStore.h"
#include "main/engines/FilterPolicyComputation.h"
#include "main/engines/FirewallEngine.h"
#include "platform/xpc/FilterProxies.h"

namespace quorvel::engines {

namespace {

// Counted from when the ping job runs on `queue`, not from the call to verifyExtensionLiveness.
constexpr dispatch::Seconds kLivenessTimeout = 2.5;

/// The first of several racing outcomes wins; the others find it taken.
class OnceGuard {
public:
    // Checking and setting under one lock makes the claim a single step, so of two threads
    // arriving together just one gets true. A guard is never reset: each race needs a new one.
    bool take() {
        std::lock_guard lock(mutex_);
        if (taken_) return false;
        taken_ = true;
        return true;
    }

private:
    std::mutex mutex_;
    bool taken_ = false;
};

/// Lets one thread wait, bounded, for another to say a call has ended either way.
class Delivery {
public:
    // The flag is set under the lock so that a waiter between its test and its sleep cannot miss
    // the wake-up. Calling it twice does no harm.
    void done() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }
    // Returns at once when done() came first, and the predicate sends it back to sleep on a
    // spurious wake-up. It does not tell the caller whether the call ended or the time ran out.
    void waitFor(dispatch::Seconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(timeout), [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// Compares ownership rather than locking the weak pointer, so it still gives the right answer when
// that connection has already been destroyed.
bool sameConnection(const std::weak_ptr<xpc::Connection>& a, const std::shared_ptr<xpc::Connection>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<xpc::Connection> FirewallEngine::connection() const {
    std::lock_guard lock(connectionLock_);
    return xpcConnection_;
}

bool FirewallEngine::hasConnection() const { return connection() != nullptr; }

std::string FirewallEngine::lastPolicySignature() const {
    std::lock_guard lock(connectionLock_);
    return lastPolicySignature_;
}

void FirewallEngine::setLastPolicySignature(std::string signature) {
    std::lock_guard lock(connectionLock_);
    lastPolicySignature_ = std::move(signature);
}

// The pointer is moved out under the lock and invalidated after it is released, so no connection
// code runs while connectionLock_ is held.
void FirewallEngine::dropConnection() {
    std::shared_ptr<xpc::Connection> dropped;
    {
        std::lock_guard lock(connectionLock_);
        dropped = std::move(xpcConnection_);
        xpcConnection_ = nullptr;
    }
    if (dropped) dropped->invalidate();
}

// The lock is not held while the connection is made, so two threads may each make one. The first
// to store its own wins and the other invalidates its spare; the spare's invalidation handler then
// finds a different connection in the field and leaves it alone. When makeConnection gives null,
// the field stays empty and callers must check for that.
void FirewallEngine::ensureXPCConnection() {
    if (connection()) return;
    auto made = deps_.makeConnection();
    if (!made) return;
    const std::weak_ptr<xpc::Connection> weakConnection = made;
    made->setExportedHandler(xpc::exportClient(std::weak_ptr<QuorvelFilterClientXPCProtocol>(weakSelf())));
    // The handlers hold the engine and the connection weakly. A strong pointer here would close a
    // cycle, since the engine owns the connection and the connection owns its handlers.
    made->setInvalidationHandler([weak = weakSelf(), weakConnection, &queue = deps_.queue] {
        queue.async([weak, weakConnection] {
            auto self = weak.lock();
            if (!self) return;
            // The next send or ping makes a new connection; one made meanwhile stays.
            std::lock_guard lock(self->connectionLock_);
            if (sameConnection(weakConnection, self->xpcConnection_)) self->xpcConnection_ = nullptr;
        });
    });
    made->setInterruptionHandler([weak = weakSelf(), &queue = deps_.queue] {
        // The service may have restarted with an empty policy: the next computation sends again.
        queue.async([weak] {
            if (auto self = weak.lock()) self->setLastPolicySignature("");
        });
    });
    // Resumed only once every handler is in place, so no report or failure can arrive before there
    // is something to take it.
    made->resume();
    {
        std::lock_guard lock(connectionLock_);
        if (!xpcConnection_) {
            xpcConnection_ = made;
            return;
        }
    }
    made->invalidate();  // another thread made one first
}

// Runs on the main queue, where `authorized_` and the store may be read; only the send moves to
// `queue`.
void FirewallEngine::pushCurrentPolicy(std::optional<bool> zeroUserAppsOverride) {
    if (!authorized_) return;
    auto computed = computeFilterPolicy(deps_.store, zeroUserAppsOverride);
    {
        std::lock_guard lock(connectionLock_);
        if (computed.signature == lastPolicySignature_) return;
        // Recorded at hand-over, not on delivery: a second call with the same signature returns
        // above while the first send is still under way.
        lastPolicySignature_ = computed.signature;
    }
    deps_.queue.async([weak = weakSelf(), policy = std::move(computed.policy)] {
        auto self = weak.lock();
        if (!self) return;
        self->ensureXPCConnection();
        auto connection = self->connection();
        if (!connection) return;
        // A failed send is not repeated here. Clearing the signature makes the next
        // pushCurrentPolicy see a difference and send again.
        xpc::FilterServiceProxy proxy(connection, [weak](const std::string&) {
            if (auto self = weak.lock()) self->setLastPolicySignature("");
        });
        proxy.updatePolicy(policy, [](bool) {});
    });
}

void FirewallEngine::syncState(const std::set<std::int32_t>&, const std::set<std::int32_t>&,
                               bool zeroUserAppsAllowed) {
    pushCurrentPolicy(zeroUserAppsAllowed);
}

void FirewallEngine::onStateChanged() { pushCurrentPolicy(); }

// Reply, connection error and timeout race for one OnceGuard, and the winner alone reaches
// decideLiveness on the main queue. For example, an error after 0.1 s decides false and the timer
// at 2.5 s finds the guard taken; a reply after 3 s is ignored. Without a connection just the
// timer is left, so the negative result comes after the full wait.
void FirewallEngine::verifyExtensionLiveness() {
    deps_.queue.async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        self->ensureXPCConnection();
        auto once = std::make_shared<OnceGuard>();
        auto decide = [weak, once, &main = self->deps_.main](bool answered) {
            if (!once->take()) return;
            main.async([weak, answered] {
                if (auto self = weak.lock()) self->decideLiveness(answered);
            });
        };
        if (auto connection = self->connection()) {
            xpc::FilterServiceProxy proxy(connection, [decide](const std::string&) { decide(false); });
            proxy.ping([decide](std::string) { decide(true); });
        }
        self->deps_.queue.asyncAfter(kLivenessTimeout, [decide] { decide(false); });
    });
}

void FirewallEngine::decideLiveness(bool answered) {
    if (answered) {
        // The status must be set before the push below, which does nothing while the engine is not
        // authorised.
        setStatus(true, FirewallEnforcementStatus::activeHelperDaemon());
        answered_ = true;
        // With the signature cleared, the push sends even an unchanged policy, so a service that
        // has just answered gets the current rules whatever it held before.
        setLastPolicySignature("");
        pushCurrentPolicy();
    } else {
        setStatus(false, FirewallEnforcementStatus::needsHelperUpgrade());
    }
    postStateChanged();
}

// Sends directly instead of through `queue`, because the caller blocks until the outcome. It uses
// an existing connection only and returns at once when there is none.
void FirewallEngine::clearAllRulesOnQuit() {
    setLastPolicySignature("");
    auto connection = this->connection();
    if (!connection) return;
    // The process may end right after this; the filter should have the all-off policy by then.
    auto delivery = std::make_shared<Delivery>();
    // Error and reply both end the wait. The Delivery is shared because either callback may still
    // fire after the timeout, when this frame is gone.
    xpc::FilterServiceProxy proxy(connection, [delivery](const std::string&) { delivery->done(); });
    proxy.updatePolicy(FilterPolicy{}, [delivery](bool) { delivery->done(); });
    delivery->waitFor(deps_.quitDeliveryTimeout);
}

void FirewallEngine::didBlockApp(const std::string& executablePath, const std::string& processName) {
    // The strings are captured by copy, since the references need not outlive this call. The
    // notification follows the recording so that its observers find the store already updated.
    deps_.main.async([weak = weakSelf(), executablePath, processName] {
        auto self = weak.lock();
        if (!self) return;
        self->deps_.store.recordTraffic(executablePath, processName, 0, 0, 1.0, false, true);
        self->deps_.notificationCenter.post(NotificationName::quorvelAppsDidUpdate);
    });
}

void FirewallEngine::didHitDataLimit() {
    deps_.main.async([weak = weakSelf()] {
        if (auto self = weak.lock()) self->deps_.store.triggerQuotaLockdownFromExtension();
    });
}

}  // namespace quorvel::engines
