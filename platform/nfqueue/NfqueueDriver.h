#pragma once

#include <atomic>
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
#include "platform/sockdiag/SocketDiag.h"

struct mnl_socket;
struct nlmsghdr;

namespace quorvel::nfqueue {

struct NfqueueOptions {
    RuleConfig rules;
    FlowTrackerOptions tracking;
    /// Bytes of each packet copied to user space: the headers plus what a data verdict may peek.
    std::uint32_t copyRange = 256;
    std::uint32_t queueMaxLength = 4096;
    /// How often idle UDP flows and TCP flows whose socket is gone are ended.
    dispatch::Seconds sweepInterval = 30.0;
    /// With it, an allowed flow's mark lets only the allowed socket's packets pass; another socket
    /// on the same addresses and ports is judged again. Must outlive the driver.
    SocketAttribution* attribution = nullptr;
};

/// The flow filter on a real kernel: rules in our own chains send the first packets of new TCP
/// and UDP connections to an NFQUEUE, and the provider's verdicts decide them. An allowed
/// connection is marked and passes in the kernel from then on; a dropped TCP connection's socket
/// is destroyed so its application sees the failure at once, and a marked connection dropped
/// later loses its mark, so whatever still sends on it comes back to the queue; a connection whose data is
/// filtered stays queued and is shown to the provider beyond each passed window. The rules use
/// --queue-bypass, so traffic passes while no driver listens.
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

    /// Drops remembered so far no longer hold.
    void policyChanged() override { tracker_.forgetDrops(); }
    std::size_t flowCount() const { return tracker_.flowCount(); }
    /// Blocks until the cuts `updateFlow` handed to the driver's thread before the call are done,
    /// or `timeout` passed. Returns whether they were.
    bool waitUntilIdle(dispatch::Seconds timeout) { return loop_.waitUntilIdle(timeout); }

    /// Removes the rules a crashed run left behind, for both families.
    static std::optional<std::string> removeRules(const RuleConfig& rules);

private:
    std::optional<std::string> openQueue();
    void closeQueue();
    void teardown();
    void onReadable();
    void handlePacket(const ::nlmsghdr* message);
    void sendVerdict(std::uint32_t packetId, int verdict, std::optional<std::uint32_t> mark);
    void allowSocket(const QueuedPacket& packet);
    void runOnLoop(std::function<void()> work);

    flowfilter::FlowFilterProvider& provider_;
    NfqueueOptions options_;
    FlowTracker tracker_;
    sockdiag::SocketDiag diag_;
    ConntrackMarks conntrack_;

    std::mutex lifecycle_;  // start, stop and settings, never held during provider calls
    bool rulesInstalled_ = false;

    dispatch::EventLoop loop_;
    std::thread thread_;
    // Touched only on the loop's thread once the queue is open.
    mnl_socket* queue_ = nullptr;
    std::optional<dispatch::EventLoop::WatchId> watch_;
    std::unique_ptr<dispatch::Timer> sweepTimer_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace quorvel::nfqueue
