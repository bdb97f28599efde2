/*
 * Runs the filter service between the flow driver, the verdict engine and the connected
 * applications. Driver callbacks about flows go straight to the engine, which works on the shared
 * policy_ and calls back through FlowReports. Policy changes made here are followed by tellHost()
 * and, while the filter keeps running, by a fresh judgement of admitted flows on the enforcement
 * queue. Connections and the report throttle share one lock, the listener has its own, and
 * applications are called after releasing it.
 */
#include "extension/FilterDataProvider.h"

#include "platform/xpc/FilterProxies.h"

#include <limits>
#include "shared/FilterIdentifiers.h"

namespace quorvel::extension {

namespace {

constexpr dispatch::Seconds kBlockedReportInterval = 0.8;
// Thinning starts at 201 remembered keys and drops those 10 s old or more; they stopped holding
// reports back after 0.8 s, so no throttling is lost.
constexpr std::size_t kThinningThreshold = 201;
constexpr dispatch::Seconds kThinningKeeps = 10.0;

}  // namespace

// The service as one connection calls it: the caller's user decides what traffic it may see.
class PeerService final : public QuorvelFilterXPCProtocol {
public:
    // Holds the provider weakly, because the provider's Client owns this object and a strong
    // pointer would form a cycle. Once the provider is gone, calls are dropped and their reply is
    // not called.
    PeerService(std::weak_ptr<FilterDataProvider> provider, std::optional<std::uint32_t> peerUid)
        : provider_(std::move(provider)), peerUid_(peerUid) {}
    void updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) override {
        if (auto provider = provider_.lock()) provider->updatePolicy(policy, std::move(reply));
    }
    void ping(std::function<void(std::string)> reply) override {
        if (auto provider = provider_.lock()) provider->ping(std::move(reply));
    }
    void trafficCounters(const TrafficCountersRequest& request, std::function<void(TrafficCountersReply)> reply) override {
        if (auto provider = provider_.lock()) provider->trafficCountersFor(peerUid_, request, std::move(reply));
    }

private:
    std::weak_ptr<FilterDataProvider> provider_;
    std::optional<std::uint32_t> peerUid_;
};

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required:
// without it weak_from_this() gives an empty pointer.
std::shared_ptr<FilterDataProvider> FilterDataProvider::create(Dependencies dependencies) {
    return std::shared_ptr<FilterDataProvider>(new FilterDataProvider(std::move(dependencies)));
}

FilterDataProvider::FilterDataProvider(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      verdicts_(policy_, deps_.host, deps_.resolver, *this, deps_.rules),
      unknownDrops_(deps_.logger, deps_.enforcementQueue, log::Level::info, "more dropped") {}

void FilterDataProvider::startFilter(flowfilter::ErrorCompletion done) {
    deps_.logger.info("Quorvel FilterDataProvider starting...");
    auto listener = deps_.makeListener(*this);
    if (auto error = listener->resume()) {
        deps_.logger.error("Quorvel XPC listener failed: " + *error);
        if (done) done(error);
        return;
    }
    {
        std::lock_guard lock(listenerLock_);
        xpcListener_ = std::move(listener);
    }
    const flowfilter::FilterSettings settings{.catchAllFilterData = true, .defaultAllow = true};
    deps_.host.applySettings(settings, [weak = weak_from_this(), done = std::move(done)](std::optional<std::string> error) {
        if (auto self = weak.lock()) {
            if (error) {
                self->deps_.logger.error("Quorvel applySettings failed: " + *error);
                // Nothing is filtered, so no application may be told otherwise by a ping.
                self->closeListener();
            } else {
                self->deps_.logger.info("Quorvel FilterDataProvider active (0ms per-app NFQUEUE).");
            }
        }
        // Outside the check on self, so the caller hears the result even when the service is
        // already gone.
        if (done) done(error);
    });
}

void FilterDataProvider::stopFilter(int reason, std::function<void()> done) {
    deps_.logger.info("Quorvel FilterDataProvider stopping (reason=" + std::to_string(reason) + ")");
    policy_.disableAll();
    tellHost();
    // Closed before the connections are cut, so that a dropped application finds no listener to
    // come back to at once.
    closeListener();
    // The applications are cut off too: they see the connection drop and push their policy again
    // once the filter is back, instead of trusting a policy that was just reset.
    std::vector<std::shared_ptr<xpc::Connection>> connections;
    {
        // Copied under the lock and invalidated after it: the invalidation handler takes this same
        // non-recursive mutex, so a handler run inside invalidate() would deadlock.
        std::lock_guard lock(activeConnectionsLock_);
        for (const auto& [key, client] : clientConnections_) connections.push_back(client.connection);
    }
    for (const auto& connection : connections) connection->invalidate();
    if (done) done();
}

void FilterDataProvider::closeListener() {
    std::unique_ptr<xpc::Listener> listener;
    {
        std::lock_guard lock(listenerLock_);
        // Whoever swaps the pointer out first invalidates the listener; a later call finds null
        // and does nothing.
        listener.swap(xpcListener_);
    }
    if (listener) listener->invalidate();
}

bool FilterDataProvider::isListening() const {
    std::lock_guard lock(listenerLock_);
    return xpcListener_ != nullptr;
}

flowfilter::NewFlowVerdict FilterDataProvider::handleNewFlow(const flowfilter::NewFlow& flow) {
    return verdicts_.handleNewFlow(flow);
}

// The bytes themselves are ignored: the engine gets just offset and count. The last argument is
// true for inbound and false for outbound, here and in the three handlers below.
flowfilter::DataVerdict FilterDataProvider::handleInboundData(flowfilter::FlowId id, std::int64_t offset,
                                                              std::int64_t count, std::span<const std::uint8_t>) {
    return verdicts_.evaluateDataChunk(id, offset, count, true);
}

flowfilter::DataVerdict FilterDataProvider::handleOutboundData(flowfilter::FlowId id, std::int64_t offset,
                                                               std::int64_t count, std::span<const std::uint8_t>) {
    return verdicts_.evaluateDataChunk(id, offset, count, false);
}

flowfilter::DataVerdict FilterDataProvider::handleInboundDataComplete(flowfilter::FlowId id) {
    return verdicts_.completeDirection(id, true);
}

flowfilter::DataVerdict FilterDataProvider::handleOutboundDataComplete(flowfilter::FlowId id) {
    return verdicts_.completeDirection(id, false);
}

void FilterDataProvider::scheduleEnforcement() {
    deps_.enforcementQueue.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->verdicts_.enforcePolicyOnActiveFlows();
    });
}

// The policy is stored before the host is told and flows are judged again, as both steps work from
// the stored one. The reply says the policy was taken over, not that admitted flows have been
// judged again.
void FilterDataProvider::updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) {
    policy_.update(policy);
    // The application pushes only when the policy changed, so one line per push is not chatty.
    deps_.logger.info(std::string("Quorvel policy updated: filtering ") + (policy.enabled ? "on" : "off") +
                      (policy.lockdown ? ", lockdown" : "") + ", " + std::to_string(policy.allowedPaths.size()) +
                      " allowed paths");
    tellHost();
    scheduleEnforcement();
    if (reply) reply(true);
}

// Must follow a change to policy_, since the host gets values and not the policy itself. With 5000
// bytes left it receives 5000; once quotaLockdown is set it receives -1 whatever remains.
void FilterDataProvider::tellHost() {
    const auto snap = policy_.snapshot();
    deps_.host.policyChanged(flowfilter::PolicyFacts{
        .filtering = snap.enabled,
        .localAsLoopback = snap.treatLocalAsLoopback,
        // Once the limit is reached, the verdicts keep what counted against it out.
        .remainingQuotaBytes = snap.quotaLockdown ? -1 : snap.remainingQuotaBytes,
    });
}

void FilterDataProvider::handleDataLimitReached() {
    // Charges the largest signed 64-bit amount, to use up whatever is left. On false it stops
    // here: neither the host nor the applications are told.
    if (!policy_.consumeQuota(std::numeric_limits<std::int64_t>::max())) return;
    tellHost();
    scheduleQuotaNotice();
}

void FilterDataProvider::ping(std::function<void(std::string)> reply) {
    if (reply) reply(std::string(kQuorvelPingReply));
}

void FilterDataProvider::trafficCounters(const TrafficCountersRequest& request,
                                         std::function<void(TrafficCountersReply)> reply) {
    trafficCountersFor(std::nullopt, request, std::move(reply));
}

// A missing peerUid means an unknown user and must return early: further down, an empty value
// handed to reply() means no restriction, which is what root gets. So uid 0 becomes empty, 1000
// stays 1000, and an unknown caller gets an empty reply marked available.
void FilterDataProvider::trafficCountersFor(std::optional<std::uint32_t> peerUid, const TrafficCountersRequest& request,
                                            std::function<void(TrafficCountersReply)> reply) {
    if (!reply) return;
    if (!deps_.traffic) return reply(TrafficCountersReply{});
    if (!peerUid) {
        TrafficCountersReply nothing;
        nothing.available = true;
        return reply(std::move(nothing));
    }
    deps_.traffic->collect();
    reply(deps_.traffic->reply(*peerUid == 0 ? std::nullopt : peerUid, request));
}

bool FilterDataProvider::shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) {
    auto service = std::make_shared<PeerService>(weak_from_this(), connection->peerUid());
    connection->setExportedHandler(xpc::exportService(std::weak_ptr<QuorvelFilterXPCProtocol>(service)));
    {
        std::lock_guard lock(activeConnectionsLock_);
        clientConnections_[connection.get()] = Client{connection, connection->peerUid(),
                                                      std::make_shared<xpc::FilterClientProxy>(connection),
                                                      std::move(service)};
    }
    // Captures the bare address, as a shared pointer here would make the connection keep itself
    // alive. Installed before resume(), so an early drop still finds both the handler and the
    // entry.
    connection->setInvalidationHandler([weak = weak_from_this(), key = connection.get()] {
        if (auto self = weak.lock()) self->connectionInvalidated(key);
    });
    connection->resume();
    return true;
}

void FilterDataProvider::connectionInvalidated(const xpc::Connection* connection) {
    bool last;
    {
        std::lock_guard lock(activeConnectionsLock_);
        if (clientConnections_.erase(connection) == 0) return;
        last = clientConnections_.empty();
    }
    // With two applications connected, losing one changes nothing; losing the second resets the
    // policy.
    if (!last) return;
    // Without an application nobody can change the policy any more: allow everything again.
    policy_.disableAll();
    tellHost();
    scheduleEnforcement();
}

std::size_t FilterDataProvider::clientCount() const {
    std::lock_guard lock(activeConnectionsLock_);
    return clientConnections_.size();
}

// Counts pairs of user and path: one path blocked for two users counts twice.
std::size_t FilterDataProvider::reportThrottleSize() const {
    std::lock_guard lock(activeConnectionsLock_);
    return lastNotifyByPath_.size();
}

std::vector<std::shared_ptr<QuorvelFilterClientXPCProtocol>> FilterDataProvider::clientProxies() const {
    std::vector<std::shared_ptr<QuorvelFilterClientXPCProtocol>> proxies;
    std::lock_guard lock(activeConnectionsLock_);
    for (const auto& [key, client] : clientConnections_) proxies.push_back(client.proxy);
    return proxies;
}

void FilterDataProvider::notifyBlocked(const FlowSource& source) {
    if (!source.execPath || source.execPath->empty()) return;
    const std::string& path = *source.execPath;
    const std::string key = (source.uid ? std::to_string(*source.uid) : std::string("?")) + ":" + path;
    // Monotonic time: a wall clock set back would silence an executable until it caught up.
    const dispatch::Seconds now = deps_.clock.monotonicNow();
    std::vector<std::shared_ptr<QuorvelFilterClientXPCProtocol>> proxies;
    {
        std::lock_guard lock(activeConnectionsLock_);
        auto it = lastNotifyByPath_.find(key);
        // A report at 10.0 s silences its key until 10.8. A silenced report leaves the stored time
        // alone, so a steady flood still gets through about every 0.8 s.
        if (it != lastNotifyByPath_.end() && now < it->second + kBlockedReportInterval) return;
        lastNotifyByPath_[key] = now;
        // At 100 s, a key from 90 s goes and one from 91 s stays. The map can therefore exceed the
        // threshold while many keys are recent.
        if (lastNotifyByPath_.size() >= kThinningThreshold) {
            std::erase_if(lastNotifyByPath_, [now](const auto& entry) { return !(entry.second > now - kThinningKeeps); });
        }
        for (const auto& [k, client] : clientConnections_) {
            // An application of unknown user gets nothing. If the source's user is unknown, only
            // root's applications match.
            if (client.uid && (*client.uid == 0 || client.uid == source.uid)) proxies.push_back(client.proxy);
        }
    }
    for (const auto& proxy : proxies) proxy->didBlockApp(path, source.procName);
}

void FilterDataProvider::notifyUnknownDropped(const flowfilter::NewFlow& flow) {
    const flowfilter::FlowOrigin& origin = flow.origin;
    unknownDrops_.write("Quorvel dropped a flow of a program it could not find: protocol " +
                        std::to_string(origin.ipProtocol) + " " + origin.localAddress + ":" +
                        std::to_string(origin.localPort) + " -> " + origin.remoteAddress + ":" +
                        std::to_string(origin.remotePort) + " of uid " +
                        (origin.uid ? std::to_string(*origin.uid) : std::string("unknown")));
}

// Leaves the notice to the queue, so whoever found the quota used up does not wait for the proxies
// or the judging of flows.
void FilterDataProvider::scheduleQuotaNotice() {
    deps_.enforcementQueue.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->notifyQuotaExceeded();
    });
}

void FilterDataProvider::notifyQuotaExceeded() {
    for (const auto& proxy : clientProxies()) proxy->didHitDataLimit();
    verdicts_.enforcePolicyOnActiveFlows();
}

}  // namespace quorvel::extension
