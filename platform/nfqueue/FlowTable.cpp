/*
 * Keeps each flow as a node in one of two lists, with an id index and a tuple index that both hold
 * iterators to that node. Touching or dropping a flow splices its node, so the iterators and any
 * `Flow&` stay valid until the flow is erased. The state decides which list a flow is in, so a
 * node has to move before its state changes. Removal clears both index entries first and frees the
 * node last. Times come from the caller, and the early stops in `expire` rely on them not going
 * backwards.
 */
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

// The result depends on the order of the values mixed in, so two directions of a flow hash alike
// only because `keyOf` has sorted the endpoints first.
std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashEndpoint(std::size_t seed, const Endpoint& endpoint) {
    std::uint64_t words[2];
    std::memcpy(words, endpoint.address.bytes.data(), 16);
    seed = mix(seed, words[0]);
    seed = mix(seed, words[1]);
    // The shift leaves the low byte to the family: port 443 contributes 113408 plus the family's
    // value.
    return mix(seed, static_cast<std::size_t>(endpoint.port) << 8 | static_cast<std::size_t>(endpoint.address.family));
}

}  // namespace

std::size_t FlowTable::KeyHash::operator()(const Key& key) const {
    return hashEndpoint(hashEndpoint(static_cast<std::size_t>(key.protocol), key.first), key.second);
}

// Puts the smaller endpoint first, so a packet from A to B and its reply from B to A yield the
// same key.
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
    Flow& flow = *found->second;
    if (lapsed(flow, now)) {
        erase(found->second);
        return {};
    }
    // The key matched, so the packet runs either from local to remote or the other way; whatever
    // is not outbound is inbound.
    const bool outbound = flow.local == source && flow.remote == destination;
    return {&flow, outbound ? TrafficDirection::outbound : TrafficDirection::inbound};
}

Flow* FlowTable::byId(FlowId id) {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &*found->second;
}

Flow& FlowTable::insert(int protocol, const Endpoint& local, const Endpoint& remote, TrafficDirection initiator,
                        dispatch::Seconds now) {
    const Key key = keyOf(protocol, local, remote);
    // An older flow of the same tuple has to go first: `emplace` would leave its index entry in
    // place and the new flow could not be found by tuple.
    if (const auto old = index_.find(key); old != index_.end()) erase(old->second);
    Flow& flow = tracked_.emplace_back();
    flow.id = nextId_++;
    flow.protocol = protocol;
    flow.local = local;
    flow.remote = remote;
    flow.initiator = initiator;
    flow.lastActivity = now;
    const auto position = std::prev(tracked_.end());
    index_.emplace(key, position);
    byId_.emplace(flow.id, position);
    return flow;
}

void FlowTable::keep(const Flow& flow, std::vector<Flow>& evicted) {
    // A limit of 0 counts as 1, and the loop stops at `flow` itself, so the caller's reference
    // survives.
    while (tracked_.size() > std::max<std::size_t>(limits_.maxFlows, 1) && &tracked_.front() != &flow) {
        evicted.push_back(tracked_.front());
        erase(tracked_.begin());
    }
}

void FlowTable::touch(Flow& flow, dispatch::Seconds now) {
    flow.lastActivity = now;
    if (flow.state != Flow::State::dropped) tracked_.splice(tracked_.end(), tracked_, byId_.at(flow.id));
}

void FlowTable::erase(FlowId id) {
    if (const auto found = byId_.find(id); found != byId_.end()) erase(found->second);
}

void FlowTable::erase(Flows::iterator flow) {
    // The key is computed from the flow, so this has to come before the node is freed.
    index_.erase(keyOf(flow->protocol, flow->local, flow->remote));
    byId_.erase(flow->id);
    listOf(*flow).erase(flow);
}

void FlowTable::markDropped(Flow& flow, dispatch::Seconds now) {
    // `listOf` reads the state, so the splice precedes the change to dropped. The flow lands at
    // the back, out of reach of the trimming below, which leaves at least one drop.
    drops_.splice(drops_.end(), listOf(flow), byId_.at(flow.id));
    flow.state = Flow::State::dropped;
    flow.droppedAt = now;
    flow.dropGeneration = generation_;
    flow.pendingUpdate.reset();
    // Drops are only a cache of verdicts: the oldest is forgotten, and its next packet asks again.
    while (drops_.size() > std::max<std::size_t>(limits_.maxDrops, 1)) erase(drops_.begin());
}

std::vector<Flow> FlowTable::expire(dispatch::Seconds now) {
    // Drops lapse in the order they were made (those of an earlier policy are older still).
    while (!drops_.empty() && lapsed(drops_.front(), now)) erase(drops_.begin());
    std::vector<Flow> removed;
    // The list is ordered by activity, so the first flow active within `udpIdle` ends the scan.
    // Idle flows of other protocols are stepped over and stay.
    for (auto it = tracked_.begin(); it != tracked_.end() && now - it->lastActivity >= limits_.udpIdle;) {
        const auto next = std::next(it);
        if (it->protocol == IPPROTO_UDP) {
            removed.push_back(*it);
            erase(it);
        }
        it = next;
    }
    return removed;
}

std::vector<FlowId> FlowTable::trackedTcpFlows() const {
    std::vector<FlowId> ids;
    for (const Flow& flow : tracked_) {
        if (flow.protocol == IPPROTO_TCP) ids.push_back(flow.id);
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
    // Unsigned subtraction carries across the wrap: base 0xFFFFFFF0 and sequence 0x10 give 32.
    const std::uint32_t relative = first - stream.baseSequence;
    // Nearest 64-bit offset to what was seen so far, so streams beyond 4 GiB keep counting.
    const auto delta = static_cast<std::int32_t>(relative - static_cast<std::uint32_t>(stream.highestEnd));
    // With `highestEnd` at 4294967300 and `relative` 0, delta is -4 and the offset 4294967296, not
    // 0.
    const std::int64_t offset = static_cast<std::int64_t>(stream.highestEnd) + delta;
    // Data from before the first sequence number seen counts as offset 0.
    const std::uint64_t result = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
    // A retransmission gets its old offset again but never lowers the highest end.
    stream.highestEnd = std::max(stream.highestEnd, result + packet.payloadLength);
    return result;
}

}  // namespace quorvel::nfqueue
