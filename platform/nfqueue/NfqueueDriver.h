#pragma once

#include <atomic>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/EventLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/ConntrackMarks.h"
#include "platform/nfqueue/FlowTracker.h"
#include "platform/nfqueue/NetfilterRules.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "platform/nfqueue/SocketJudge.h"
#include "platform/nfqueue/TurnTaking.h"
#include "platform/sockdiag/SocketDiag.h"

struct mnl_socket;
struct nlmsghdr;

namespace quorvel::nfqueue {

struct NfqueueOptions {
    RuleConfig rules;
    FlowTrackerOptions tracking;
    /// Bytes of each packet copied to user space: the headers plus what a data verdict may peek.
    std::uint32_t copyRange = 256;
    /// Packets in the queue at once, of all users; with socket attribution no user holds more
    /// than their budget of them (SocketAttribution::Limits).
    std::uint32_t queueMaxLength = 16384;
    /// How often idle UDP flows and TCP flows whose socket is gone are ended.
    dispatch::Seconds sweepInterval = 30.0;
    /// How often at most, when the driver finds the queue empty, what was filed and held for
    /// packets the kernel lost on their way into it is given back.
    dispatch::Seconds settleInterval = 0.5;
    /// With it, every packet that leaves is judged by the socket that sent it, in the kernel, and
    /// only the packets of sockets without a verdict come to the queue. Must outlive the driver.
    SocketAttribution* attribution = nullptr;
    SocketJudge::Limits socketLimits;
    /// The user of a uid: whose turn its packets take. A subordinate uid is its range's owner's.
    std::function<std::uint32_t(std::uint32_t)> userOf;
    /// The nice value of the driver's thread; none keeps the process's (the service's unit sets it).
    std::optional<int> nice;
};

/// The flow filter on a real kernel, in one of two ways:
/// - With socket attribution, every packet a local socket sends is judged in the kernel by that
///   socket's verdict; a socket without one has its packet sent to an NFQUEUE, where `SocketJudge`
///   asks the provider and gives the socket its verdict before the packet's. New flows from other
///   hosts come to the queue too and are judged by the flow tracker. The traffic counted against the
///   data limit is counted in the kernel.
/// - Without, the first packets of new TCP, UDP and UDP-Lite connections come to the queue and the
///   flow tracker decides them: an allowed connection is marked and passes in the kernel from then
///   on, a marked connection dropped later loses its mark, so whatever still sends on it comes back
///   to the queue; a connection whose data is filtered stays queued and is shown to the provider
///   beyond each passed window.
/// A dropped TCP connection's socket is destroyed so its application sees the failure at once. The
/// rules use --queue-bypass, so traffic passes while no driver listens.
///
/// Everything the driver makes (rules, sockets) lives in the network namespace of the thread that
/// constructs it and calls `applySettings`. Provider callbacks come from the driver's own thread.
class NfqueueDriver final : public flowfilter::FlowFilterHost {
public:
    explicit NfqueueDriver(flowfilter::FlowFilterProvider& provider, NfqueueOptions options = {},
                           const dispatch::Clock& clock = dispatch::SystemClock::shared());
    /// Removes the rules and unbinds the queue if still active.
    ~NfqueueDriver() override;
    NfqueueDriver(const NfqueueDriver&) = delete;
    NfqueueDriver& operator=(const NfqueueDriver&) = delete;

    /// Starts filtering as the system would: the provider's `startFilter`, which applies its
    /// settings here.
    void start(flowfilter::ErrorCompletion done);
    /// The provider's `stopFilter`, then the rules go and the queue is unbound.
    void stop(int reason, std::function<void()> done);

    /// Installs the rules (replacing what a crashed run left) and binds the queue. Settings that
    /// ask for no catch-all filtering remove the rules instead.
    void applySettings(const flowfilter::FilterSettings& settings, flowfilter::ErrorCompletion done) override;
    void updateFlow(flowfilter::FlowId id, const flowfilter::DataVerdict& verdict,
                    flowfilter::TrafficDirection direction) override;

    /// Drops and socket verdicts given so far no longer hold.
    void policyChanged(const flowfilter::PolicyFacts& facts) override;
    std::size_t flowCount() const { return tracker_.flowCount(); }
    /// Packets the queue has handed to the driver so far.
    std::uint64_t packetCount() const { return packets_.load(std::memory_order_relaxed); }
    /// Sockets remembered for a later verdict (with socket attribution).
    std::size_t trackedSocketCount() const { return judge_ ? judge_->trackedCount() : 0; }
    /// Whether the rules judge leaving packets by their socket; if not, with attribution, why not.
    bool judgesBySocket() const { return bySocket_.load(); }
    std::string socketRulesProblem() const {
        std::lock_guard lock(lifecycle_);
        return socketRulesProblem_;
    }
    /// Blocks until the cuts `updateFlow` handed to the driver's thread before the call are done,
    /// or `timeout` passed. Returns whether they were.
    bool waitUntilIdle(dispatch::Seconds timeout) { return loop_.waitUntilIdle(timeout); }

    /// Removes the rules a crashed run left behind, for both families.
    static std::optional<std::string> removeRules(const RuleConfig& rules);

private:
    std::optional<std::string> openQueue();
    void closeQueue();
    void teardown();
    /// Takes in at most `most` packets the queue's socket holds; true when it stopped at `most`.
    bool receive(std::size_t most, UserTurns& turns);
    /// The queue is empty: now and then, what the kernel lost on the way into it is given back.
    void settle();
    void handlePacket(const ::nlmsghdr* message);
    void sendVerdict(std::uint32_t packetId, int verdict, std::optional<std::uint32_t> mark);
    void onEvents();
    void runOnLoop(std::function<void()> work);

    /// Filed and held this long ago for a packet that is not in an empty queue: lost on its way in.
    static constexpr dispatch::Seconds kLostOnTheWayAfter = 0.2;

    flowfilter::FlowFilterProvider& provider_;
    NfqueueOptions options_;
    FlowTracker tracker_;
    std::unique_ptr<SocketJudge> judge_;
    std::atomic<bool> bySocket_{false};
    std::atomic<std::uint64_t> packets_{0};
    sockdiag::SocketDiag diag_;
    ConntrackMarks conntrack_;

    mutable std::mutex lifecycle_;  // start, stop and settings, never held during provider calls
    bool rulesInstalled_ = false;
    std::string socketRulesProblem_;

    dispatch::EventLoop loop_;
    std::thread thread_;
    // Touched only on the loop's thread once the queue is open.
    mnl_socket* queue_ = nullptr;
    std::optional<dispatch::EventLoop::WatchId> watch_;
    std::optional<dispatch::EventLoop::WatchId> eventsWatch_;
    std::unique_ptr<dispatch::Timer> sweepTimer_;
    std::unique_ptr<char[]> buffer_;
    // Packets received and not yet judged, by the user of their socket (all ones for none).
    TurnTaking turns_;
    dispatch::Seconds lastSettled_ = -1e9;
    bool settleLater_ = false;
};

}  // namespace quorvel::nfqueue
