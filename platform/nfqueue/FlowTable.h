#pragma once

#include <cstdint>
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
    std::size_t maxFlows = 65536;
    /// How long a dropped tuple stays remembered at most.
    dispatch::Seconds dropMemory = 2.0;
    dispatch::Seconds udpIdle = 120.0;
};

/// The flows the driver knows, keyed like conntrack: a packet matches a flow in the original
/// direction or the reverse one. Not thread-safe; the owner locks.
class FlowTable {
public:
    struct Match {
        Flow* flow = nullptr;
        TrafficDirection direction = TrafficDirection::outbound;
    };

    explicit FlowTable(FlowTableLimits limits = {}) : limits_(limits) {}

    /// The flow of a packet from `source` to `destination`, with the packet's direction. A
    /// remembered drop that has lapsed (older than the drop memory or from before the last
    /// `forgetDrops`) is removed and not returned.
    Match find(int protocol, const Endpoint& source, const Endpoint& destination, dispatch::Seconds now);
    Flow* byId(FlowId id);

    /// Adds a flow in the filtering state. When the table is full, remembered drops go first,
    /// then the least recently active flows; those that were tracked are appended to `evicted`.
    Flow& insert(int protocol, const Endpoint& local, const Endpoint& remote, TrafficDirection initiator,
                 dispatch::Seconds now, std::vector<Flow>& evicted);
    void erase(FlowId id);
    void markDropped(Flow& flow, dispatch::Seconds now);
    /// Makes every drop remembered so far lapse (the policy changed).
    void forgetDrops() { ++generation_; }

    /// Removes lapsed drops and UDP flows idle for too long; returns the tracked flows removed.
    std::vector<Flow> expire(dispatch::Seconds now);
    /// Ids of the TCP flows still tracked, for checking whether their sockets still exist.
    std::vector<FlowId> trackedTcpFlows() const;

    std::size_t size() const { return flows_.size(); }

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
    static Key keyOf(int protocol, const Endpoint& a, const Endpoint& b);
    bool lapsed(const Flow& flow, dispatch::Seconds now) const;
    void evictOne(dispatch::Seconds now, std::vector<Flow>& evicted);

    FlowTableLimits limits_;
    FlowId nextId_ = 1;
    std::uint64_t generation_ = 0;
    std::unordered_map<FlowId, Flow> flows_;
    std::unordered_map<Key, FlowId, KeyHash> index_;
};

}  // namespace quorvel::nfqueue
