#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/FlowTable.h"
#include "platform/nfqueue/PacketHeaders.h"

namespace quorvel::nfqueue {

/// One packet as the queue delivered it.
struct QueuedPacket {
    PacketHeaders headers;
    /// The copy of the packet's start (headers and at most the copy range of payload).
    std::span<const std::uint8_t> bytes;
    /// Owner of the sending socket's file, when the kernel knew one.
    std::optional<std::uint32_t> uid;
    /// Queued on the way out (OUTPUT) rather than on the way in (INPUT).
    bool outgoing = true;
};

/// What to do with a queued packet.
struct PacketDecision {
    enum class Action {
        accept,
        /// Accept and mark the connection allowed, so the rest of it passes in the kernel.
        acceptAndAllow,
        drop,
    };
    Action action = Action::accept;
    /// A socket to destroy so its application sees the end at once.
    std::optional<SocketTuple> destroy;
};

/// A flow that `updateFlow` dropped: its socket to destroy and, when the flow was marked allowed,
/// the connection whose mark must go, or it would keep passing in the kernel.
struct CutFlow {
    SocketTuple socket;
    TrafficDirection initiator = TrafficDirection::outbound;
    bool markedAllowed = false;
    bool operator==(const CutFlow&) const = default;
};

struct FlowTrackerOptions {
    FlowTableLimits limits;
    /// A data verdict that passes at least this many bytes beyond the chunk lets the flow continue
    /// in the kernel: nothing is counted at that grain, so nothing needs to be seen. Smaller
    /// windows keep the flow in user space, where every chunk past the window is shown.
    std::uint64_t kernelPassWindow = 512 * 1024;
};

/// Turns the provider's flow verdicts into packet verdicts: one new-flow call per flow, data
/// calls only beyond the passed window, completion on FIN and RST, drops remembered, updates from
/// other threads applied to the next packet. The provider is never called with the lock held.
class FlowTracker {
public:
    FlowTracker(flowfilter::FlowFilterProvider& provider, const dispatch::Clock& clock, FlowTrackerOptions options = {});

    /// Called for each queued packet, from one thread at a time.
    PacketDecision judge(const QueuedPacket& packet);
    /// Records a verdict from `updateFlow`. Returns what to cut at once, if anything.
    std::optional<CutFlow> update(FlowId id, const flowfilter::DataVerdict& verdict,
                                      flowfilter::TrafficDirection direction);
    /// Drops remembered so far no longer hold: the next packet of such a tuple is a new flow.
    void forgetDrops();
    /// Where the kernel keeps every admitted flow passing by itself (its connection's state) and
    /// counts its bytes, a flow whose data the provider wants to see is admitted whole as well, and
    /// its directions complete at once: nothing of it would come back here.
    void setAdmitWholeFlows(bool whole);
    /// Ends flows that are idle or whose TCP socket has gone (`socketExists` is asked without the
    /// lock) and tells the provider their directions are complete.
    void sweep(const std::function<bool(const SocketTuple&)>& socketExists);
    /// Forgets every flow without telling the provider (the filter stopped).
    void clear();

    std::size_t flowCount() const;

private:
    struct Completion {
        FlowId id;
        bool inbound;
        bool outbound;
    };
    PacketDecision startFlow(const QueuedPacket& packet, std::unique_lock<std::mutex>& lock);
    PacketDecision onData(FlowId id, TrafficDirection direction, const QueuedPacket& packet,
                          std::unique_lock<std::mutex>& lock);
    PacketDecision applyDataVerdict(Flow& flow, StreamState& stream, std::uint64_t offset, std::uint64_t count,
                                    const flowfilter::DataVerdict& verdict);
    PacketDecision dropFlow(Flow& flow, bool destroy);
    void complete(const std::vector<Completion>& completions);
    static Completion completionOf(const Flow& flow);
    static SocketTuple tupleOf(const Flow& flow);

    flowfilter::FlowFilterProvider& provider_;
    const dispatch::Clock& clock_;
    FlowTrackerOptions options_;
    mutable std::mutex mutex_;
    FlowTable table_;
    bool admitWholeFlows_ = false;
};

}  // namespace quorvel::nfqueue
