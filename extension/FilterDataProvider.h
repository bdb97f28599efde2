#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "extension/FilterPolicyState.h"
#include "extension/FlowVerdicts.h"
#include "extension/TrafficTotals.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/log/LimitedLine.h"
#include "platform/log/Logger.h"
#include "platform/xpc/Connection.h"
#include "shared/FilterProtocols.h"

namespace quorvel::extension {

/// The filter service: starts and stops the filter, listens for the application, applies the
/// policy it pushes, answers its pings, and reports blocked flows and an exhausted quota back to
/// the connected applications. A blocked flow is told only to the applications of the user whose
/// program it was, and to root's (other users' program paths are none of theirs), at most once per
/// executable and user every 0.8 s. Judging flows is left to its `FlowVerdictEngine`.
class FilterDataProvider final : public flowfilter::FlowFilterProvider,
                                 public QuorvelFilterXPCProtocol,
                                 public xpc::ListenerDelegate,
                                 private FlowReports,
                                 public std::enable_shared_from_this<FilterDataProvider> {
public:
    struct Dependencies {
        flowfilter::FlowFilterHost& host;
        flowfilter::SourceResolver& resolver;
        /// Serial: re-judging of admitted flows and quota notices.
        dispatch::Queue& enforcementQueue;
        /// Its monotonic time paces the blocked-flow reports.
        const dispatch::Clock& clock;
        log::Logger& logger;
        xpc::ListenerFactory makeListener;
        VerdictRules rules;
        /// The traffic of the machine's processes; none when the daemon cannot count it.
        TrafficTotals* traffic = nullptr;
    };

    static std::shared_ptr<FilterDataProvider> create(Dependencies dependencies);

    // The filter, as the driver calls it.
    void startFilter(flowfilter::ErrorCompletion done) override;
    void stopFilter(int reason, std::function<void()> done) override;
    flowfilter::NewFlowVerdict handleNewFlow(const flowfilter::NewFlow& flow) override;
    flowfilter::DataVerdict handleInboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                              std::span<const std::uint8_t> peek) override;
    flowfilter::DataVerdict handleOutboundData(flowfilter::FlowId id, std::int64_t offset, std::int64_t count,
                                               std::span<const std::uint8_t> peek) override;
    flowfilter::DataVerdict handleInboundDataComplete(flowfilter::FlowId id) override;
    flowfilter::DataVerdict handleOutboundDataComplete(flowfilter::FlowId id) override;
    /// The driver counted the data limit used up: as if the last chunk had reached it.
    void handleDataLimitReached() override;

    // The application's calls.
    void updatePolicy(const FilterPolicy& policy, std::function<void(bool)> reply) override;
    void ping(std::function<void(std::string)> reply) override;
    /// Answered for a caller whose user is unknown: nothing is visible to it.
    void trafficCounters(const TrafficCountersRequest& request,
                         std::function<void(TrafficCountersReply)> reply) override;
    /// The traffic a peer running as `peerUid` may see: root all, another user its own processes,
    /// an unknown one none.
    void trafficCountersFor(std::optional<std::uint32_t> peerUid, const TrafficCountersRequest& request,
                            std::function<void(TrafficCountersReply)> reply);

    /// Takes every connection that passed the listener's peer check.
    bool shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) override;

    /// Tells every application the quota is used up, then judges the admitted flows again. Runs
    /// on the enforcement queue.
    void notifyQuotaExceeded();

    FilterPolicyState& policy() { return policy_; }
    FlowVerdictEngine& verdicts() { return verdicts_; }
    std::size_t clientCount() const;
    bool isListening() const;
    /// Executables the blocked-flow throttle remembers.
    std::size_t reportThrottleSize() const;

private:
    struct Client {
        std::shared_ptr<xpc::Connection> connection;
        std::optional<std::uint32_t> uid;
        std::shared_ptr<QuorvelFilterClientXPCProtocol> proxy;
        /// What the connection's calls reach: this service, knowing who called.
        std::shared_ptr<QuorvelFilterXPCProtocol> service;
    };

    explicit FilterDataProvider(Dependencies dependencies);

    void notifyBlocked(const FlowSource& source) override;
    void notifyUnknownDropped(const flowfilter::NewFlow& flow) override;
    void scheduleQuotaNotice() override;
    void scheduleEnforcement();
    /// Tells the driver what of the current policy it acts on by itself.
    void tellHost();
    void connectionInvalidated(const xpc::Connection* connection);
    std::vector<std::shared_ptr<QuorvelFilterClientXPCProtocol>> clientProxies() const;
    void closeListener();

    Dependencies deps_;
    FilterPolicyState policy_;
    FlowVerdictEngine verdicts_;

    mutable std::mutex listenerLock_;  // guards only the pointer; never held while calling out
    std::unique_ptr<xpc::Listener> xpcListener_;

    mutable std::mutex activeConnectionsLock_;
    std::map<const xpc::Connection*, Client> clientConnections_;
    // By user and path: one user's flood of blocks never hides another user's.
    std::unordered_map<std::string, dispatch::Seconds> lastNotifyByPath_;
    // A flood of packets from programs nobody knows costs the journal a line a second.
    log::LimitedLine unknownDrops_;
};

}  // namespace quorvel::extension
