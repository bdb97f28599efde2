#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/PacketHeaders.h"

namespace quorvel::nfqueue {

using flowfilter::FlowId;
using flowfilter::TrafficDirection;

/// Per-direction state of a flow's payload stream.
struct StreamState {
    bool sequenceKnown = false;
    std::uint32_t baseSequence = 0;
    /// Highest stream end seen; anchors the unwrapping of 32-bit sequence numbers.
    std::uint64_t highestEnd = 0;
    /// Data ending at or before this stream offset passes without asking the provider.
    std::uint64_t passUntil = 0;
    std::uint32_t peekBytes = 0;
    bool complete = false;
};

struct Flow {
    enum class State {
        /// Every packet comes to user space; data is shown to the provider outside pass windows.
        filtering,
        /// The connection mark lets it pass in the kernel; kept for re-enforcement and completion.
        inKernel,
        /// Remembered so repeated packets are dropped without asking again.
        dropped,
    };
    FlowId id = 0;
    int protocol = 0;
    Endpoint local;
    Endpoint remote;
    TrafficDirection initiator = TrafficDirection::outbound;
    State state = State::filtering;
    StreamState inbound;
    StreamState outbound;
    dispatch::Seconds lastActivity = 0;
    dispatch::Seconds droppedAt = 0;
    std::uint64_t dropGeneration = 0;
    /// A verdict given by `updateFlow`, applied to the next packet.
    std::optional<flowfilter::DataVerdict> pendingUpdate;

    StreamState& stream(TrafficDirection direction) {
        return direction == TrafficDirection::inbound ? inbound : outbound;
    }
};

struct FlowTableLimits {
    /// Flows tracked for their verdicts (remembered drops not counted).
    std::size_t maxFlows = 65536;
    /// Remembered drops, bounded apart so that a flood of dropped tuples (spoofed sources cost an
    /// attacker nothing) cannot push out tracked flows. Within the drop memory this holds every
    /// drop of 8,000 new tuples a second; beyond that the oldest drops are forgotten early and
    /// their next packet is simply judged again.
    std::size_t maxDrops = 16384;
    /// How long a dropped tuple stays remembered at most.
    dispatch::Seconds dropMemory = 2.0;
    dispatch::Seconds udpIdle = 120.0;
};

/// The flows the driver knows, keyed like conntrack: a packet matches a flow in the original
/// direction or the reverse one. Tracked flows and remembered drops are kept in two lists, by
/// activity and by age, so that whichever gives way at a bound is found at once. Not thread-safe;
/// the owner locks.
class FlowTable {
public:
    struct Match {
        Flow* flow = nullptr;
        TrafficDirection direction = TrafficDirection::outbound;
    };

    explicit FlowTable(FlowTableLimits limits = {}) : limits_(limits) {}
    // The indexes point into the lists: a move keeps them valid, a copy would not.
    FlowTable(FlowTable&&) = default;
    FlowTable& operator=(FlowTable&&) = default;

    /// The flow of a packet from `source` to `destination`, with the packet's direction. A
    /// remembered drop that has lapsed (older than the drop memory or from before the last
    /// `forgetDrops`) is removed and not returned.
    Match find(int protocol, const Endpoint& source, const Endpoint& destination, dispatch::Seconds now);
    Flow* byId(FlowId id);

    /// Adds a flow in the filtering state, awaiting its verdict. It makes no other flow give way
    /// yet, as most new flows are allowed or dropped at once: the caller then keeps, drops or
    /// erases it, and until then the tracked flows may stand one beyond their bound.
    Flow& insert(int protocol, const Endpoint& local, const Endpoint& remote, TrafficDirection initiator,
                 dispatch::Seconds now);
    /// Holds a flow that stays tracked after its verdict to the bound: while there are more tracked
    /// flows than that, the least recently active ones are removed and appended to `evicted`.
    void keep(const Flow& flow, std::vector<Flow>& evicted);
    /// Records activity on a tracked flow, making it the last to give way.
    void touch(Flow& flow, dispatch::Seconds now);
    void erase(FlowId id);
    /// Remembers a tracked flow as dropped; beyond their bound the oldest drop is forgotten.
    void markDropped(Flow& flow, dispatch::Seconds now);
    /// Makes every drop remembered so far lapse (the policy changed).
    void forgetDrops() { ++generation_; }

    /// Removes lapsed drops and UDP flows idle for too long; returns the tracked flows removed.
    std::vector<Flow> expire(dispatch::Seconds now);
    /// Ids of the TCP flows still tracked, for checking whether their sockets still exist.
    std::vector<FlowId> trackedTcpFlows() const;

    std::size_t size() const { return tracked_.size() + drops_.size(); }
    std::size_t trackedCount() const { return tracked_.size(); }
    std::size_t dropCount() const { return drops_.size(); }

    /// The payload stream offset of a packet's data in `stream`: TCP from the sequence number
    /// relative to the first one seen (after a SYN), UDP as the sum of earlier payloads.
    static std::uint64_t streamOffset(StreamState& stream, const PacketHeaders& packet);

private:
    struct Key {
        int protocol;
        Endpoint first;
        Endpoint second;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    using Flows = std::list<Flow>;
    static Key keyOf(int protocol, const Endpoint& a, const Endpoint& b);
    bool lapsed(const Flow& flow, dispatch::Seconds now) const;
    Flows& listOf(const Flow& flow) { return flow.state == Flow::State::dropped ? drops_ : tracked_; }
    void erase(Flows::iterator flow);

    FlowTableLimits limits_;
    FlowId nextId_ = 1;
    std::uint64_t generation_ = 0;
    /// Least recently active first.
    Flows tracked_;
    /// Oldest drop first.
    Flows drops_;
    std::unordered_map<FlowId, Flows::iterator> byId_;
    std::unordered_map<Key, Flows::iterator, KeyHash> index_;
};

}  // namespace quorvel::nfqueue
