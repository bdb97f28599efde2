#include "platform/nfqueue/FlowTable.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace quorvel::nfqueue {

namespace {

bool endpointLess(const Endpoint& a, const Endpoint& b) {
    if (a.address.family != b.address.family) return a.address.family < b.address.family;
    if (const int c = std::memcmp(a.address.bytes.data(), b.address.bytes.data(), 16); c != 0) return c < 0;
    return a.port < b.port;
}

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashEndpoint(std::size_t seed, const Endpoint& endpoint) {
    std::uint64_t words[2];
    std::memcpy(words, endpoint.address.bytes.data(), 16);
    seed = mix(seed, words[0]);
    seed = mix(seed, words[1]);
    return mix(seed, static_cast<std::size_t>(endpoint.port) << 8 | static_cast<std::size_t>(endpoint.address.family));
}

}  // namespace

std::size_t FlowTable::KeyHash::operator()(const Key& key) const {
    return hashEndpoint(hashEndpoint(static_cast<std::size_t>(key.protocol), key.first), key.second);
}

FlowTable::Key FlowTable::keyOf(int protocol, const Endpoint& a, const Endpoint& b) {
    return endpointLess(b, a) ? Key{protocol, b, a} : Key{protocol, a, b};
}

bool FlowTable::lapsed(const Flow& flow, dispatch::Seconds now) const {
    return flow.state == Flow::State::dropped &&
           (flow.dropGeneration != generation_ || now - flow.droppedAt >= limits_.dropMemory);
}

FlowTable::Match FlowTable::find(int protocol, const Endpoint& source, const Endpoint& destination,
                                 dispatch::Seconds now) {
    const auto found = index_.find(keyOf(protocol, source, destination));
    if (found == index_.end()) return {};
    Flow& flow = flows_.at(found->second);
    if (lapsed(flow, now)) {
        erase(flow.id);
        return {};
    }
    const bool outbound = flow.local == source && flow.remote == destination;
    return {&flow, outbound ? TrafficDirection::outbound : TrafficDirection::inbound};
}

Flow* FlowTable::byId(FlowId id) {
    const auto found = flows_.find(id);
    return found == flows_.end() ? nullptr : &found->second;
}

Flow& FlowTable::insert(int protocol, const Endpoint& local, const Endpoint& remote, TrafficDirection initiator,
                        dispatch::Seconds now, std::vector<Flow>& evicted) {
    const Key key = keyOf(protocol, local, remote);
    if (const auto old = index_.find(key); old != index_.end()) erase(old->second);
    while (!flows_.empty() && flows_.size() >= limits_.maxFlows) evictOne(now, evicted);
    Flow flow;
    flow.id = nextId_++;
    flow.protocol = protocol;
    flow.local = local;
    flow.remote = remote;
    flow.initiator = initiator;
    flow.lastActivity = now;
    index_.emplace(key, flow.id);
    return flows_.emplace(flow.id, std::move(flow)).first->second;
}

void FlowTable::evictOne(dispatch::Seconds now, std::vector<Flow>& evicted) {
    // Drops are only a cache; tracked flows go oldest first. Linear, but only when full.
    auto victim = flows_.end();
    for (auto it = flows_.begin(); it != flows_.end(); ++it) {
        const bool isDrop = it->second.state == Flow::State::dropped;
        if (victim == flows_.end()) {
            victim = it;
            continue;
        }
        const bool victimIsDrop = victim->second.state == Flow::State::dropped;
        if (isDrop != victimIsDrop) {
            if (isDrop) victim = it;
        } else if (it->second.lastActivity < victim->second.lastActivity) {
            victim = it;
        }
    }
    if (victim->second.state != Flow::State::dropped && !lapsed(victim->second, now)) {
        evicted.push_back(victim->second);
    }
    erase(victim->first);
}

void FlowTable::erase(FlowId id) {
    const auto found = flows_.find(id);
    if (found == flows_.end()) return;
    index_.erase(keyOf(found->second.protocol, found->second.local, found->second.remote));
    flows_.erase(found);
}

void FlowTable::markDropped(Flow& flow, dispatch::Seconds now) {
    flow.state = Flow::State::dropped;
    flow.droppedAt = now;
    flow.dropGeneration = generation_;
    flow.pendingUpdate.reset();
}

std::vector<Flow> FlowTable::expire(dispatch::Seconds now) {
    std::vector<Flow> removed;
    std::vector<FlowId> gone;
    for (const auto& [id, flow] : flows_) {
        if (flow.state == Flow::State::dropped) {
            if (lapsed(flow, now)) gone.push_back(id);
        } else if (flow.protocol == IPPROTO_UDP && now - flow.lastActivity >= limits_.udpIdle) {
            removed.push_back(flow);
            gone.push_back(id);
        }
    }
    for (const FlowId id : gone) erase(id);
    return removed;
}

std::vector<FlowId> FlowTable::trackedTcpFlows() const {
    std::vector<FlowId> ids;
    for (const auto& [id, flow] : flows_) {
        if (flow.protocol == IPPROTO_TCP && flow.state != Flow::State::dropped) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::uint64_t FlowTable::streamOffset(StreamState& stream, const PacketHeaders& packet) {
    if (packet.protocol != IPPROTO_TCP) {
        const std::uint64_t offset = stream.highestEnd;
        stream.highestEnd += packet.payloadLength;
        return offset;
    }
    // The SYN takes one sequence number before the first payload byte.
    const std::uint32_t first = packet.tcpSequence + (packet.syn ? 1u : 0u);
    if (!stream.sequenceKnown) {
        stream.sequenceKnown = true;
        stream.baseSequence = first;
    }
    const std::uint32_t relative = first - stream.baseSequence;
    // Nearest 64-bit offset to what was seen so far, so streams beyond 4 GiB keep counting.
    const auto delta = static_cast<std::int32_t>(relative - static_cast<std::uint32_t>(stream.highestEnd));
    const std::int64_t offset = static_cast<std::int64_t>(stream.highestEnd) + delta;
    const std::uint64_t result = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
    stream.highestEnd = std::max(stream.highestEnd, result + packet.payloadLength);
    return result;
}

}  // namespace quorvel::nfqueue
