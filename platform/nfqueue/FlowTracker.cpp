/*
 * Looks up each packet's flow and turns its state, or a fresh answer from the provider, into a
 * decision. A new tuple goes through `startFlow`, and data of a filtering flow through `onData`;
 * both give up the lock around provider calls, so they carry the flow's id across and look it up
 * again afterwards. Verdicts from `update` either adjust the pass windows directly or wait in the
 * flow for its next packet. Flows that end without a closing packet seen here are found by
 * `sweep`, which reports the directions not yet complete.
 */
#include "platform/nfqueue/FlowTracker.h"

#include <netinet/in.h>

#include <algorithm>
#include <limits>
#include <string>

namespace quorvel::nfqueue {

using flowfilter::DataVerdict;
using flowfilter::NewFlowVerdict;
using Action = PacketDecision::Action;

namespace {

// As a `passUntil`, this is an offset no data goes beyond, so that direction is not shown to the
// provider.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Stops at the maximum instead of wrapping: a pass of `kUnlimited` bytes from offset 10 would
// otherwise end at 9 and close the window.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kUnlimited - b ? kUnlimited : a + b; }

}  // namespace

FlowTracker::FlowTracker(flowfilter::FlowFilterProvider& provider, const dispatch::Clock& clock,
                         FlowTrackerOptions options)
    : provider_(provider), clock_(clock), options_(options), table_(options.limits) {}

SocketTuple FlowTracker::tupleOf(const Flow& flow) { return {flow.protocol, flow.local, flow.remote}; }

// Names only the directions not yet reported, so a flow whose inbound side ended with a FIN later
// gets just the outbound call.
FlowTracker::Completion FlowTracker::completionOf(const Flow& flow) {
    return {flow.id, !flow.inbound.complete, !flow.outbound.complete};
}

// Remembered drops are counted too, including lapsed ones not yet removed.
std::size_t FlowTracker::flowCount() const {
    std::lock_guard lock(mutex_);
    return table_.size();
}

PacketDecision FlowTracker::judge(const QueuedPacket& packet) {
    const PacketHeaders& h = packet.headers;
    std::unique_lock lock(mutex_);
    const FlowTable::Match match = table_.find(h.protocol, h.source, h.destination, clock_.monotonicNow());
    if (!match.flow) {
        // A reset of a connection nobody knows ends nothing and carries nothing.
        if (h.protocol == IPPROTO_TCP && h.rst) return {};
        return startFlow(packet, lock);
    }
    switch (match.flow->state) {
        case Flow::State::dropped: {
            // Segments without data carry the end of a cut connection (the reset of the destroyed
            // socket, the peer's challenge ACK and the reset that answers it); dropping them would
            // leave the peer waiting for ever.
            const bool teardown = h.protocol == IPPROTO_TCP && !h.syn && h.payloadLength == 0;
            return {teardown ? Action::accept : Action::drop, std::nullopt};
        }
        // The mark is asked for again. Nothing is counted or touched here, and a FIN is not looked
        // at: the end of such a TCP flow is noticed by `sweep`.
        case Flow::State::inKernel: return {Action::acceptAndAllow, std::nullopt};
        case Flow::State::filtering: break;
    }
    return onData(match.flow->id, match.direction, packet, lock);
}

PacketDecision FlowTracker::startFlow(const QueuedPacket& packet, std::unique_lock<std::mutex>& lock) {
    const PacketHeaders& h = packet.headers;
    const Endpoint& local = packet.outgoing ? h.source : h.destination;
    const Endpoint& remote = packet.outgoing ? h.destination : h.source;
    Flow& flow = table_.insert(h.protocol, local, remote,
                               packet.outgoing ? TrafficDirection::outbound : TrafficDirection::inbound,
                               clock_.monotonicNow());
    // The reference may dangle once the lock is released; the id is what survives.
    const FlowId id = flow.id;

    flowfilter::NewFlow newFlow;
    newFlow.id = id;
    newFlow.remoteEndpoint = flowfilter::HostEndpoint{remote.address.text(), std::to_string(remote.port)};
    flowfilter::FlowOrigin& origin = newFlow.origin;
    // Only an outgoing packet without a uid counts as the kernel's own; an incoming one without a
    // uid does not.
    origin.kernelOriginated = packet.outgoing && !packet.uid;
    origin.uid = packet.uid;
    origin.ipProtocol = h.protocol;
    origin.localAddress = local.address.text();
    origin.localPort = local.port;
    origin.remoteAddress = remote.address.text();
    origin.remotePort = remote.port;
    origin.initiator = flow.initiator;

    // The flow is already in the table, so an `update` for this id made during the call finds it.
    lock.unlock();
    const NewFlowVerdict verdict = provider_.handleNewFlow(newFlow);
    lock.lock();

    Flow* current = table_.byId(id);
    // The flow was removed during the call. The packet passes unmarked, so the next one of this
    // tuple is judged afresh.
    if (!current) return {};
    switch (verdict.kind) {
        case NewFlowVerdict::Kind::allow:
            // The mark carries the rest of the connection, so no record is needed.
            table_.erase(id);
            return {Action::acceptAndAllow, std::nullopt};
        case NewFlowVerdict::Kind::drop:
            return dropFlow(*current, h.protocol == IPPROTO_TCP);
        case NewFlowVerdict::Kind::filterData:
            break;
    }
    if (admitWholeFlows_) {
        const Completion whole{id, true, true};
        // Erased before the lock is released, so a concurrent `sweep` cannot report the same
        // completion a second time.
        table_.erase(id);
        lock.unlock();
        complete({whole});
        lock.lock();
        return {Action::acceptAndAllow, std::nullopt};
    }
    // With neither direction to be shown this amounts to an allow, and no completion is reported.
    if (!verdict.filterInbound && !verdict.filterOutbound) {
        table_.erase(id);
        return {Action::acceptAndAllow, std::nullopt};
    }
    // A window ending at 0 makes the first payload byte ask the provider.
    current->inbound.passUntil = verdict.filterInbound ? 0 : kUnlimited;
    current->inbound.peekBytes = verdict.peekInboundBytes;
    current->outbound.passUntil = verdict.filterOutbound ? 0 : kUnlimited;
    current->outbound.peekBytes = verdict.peekOutboundBytes;
    // Only a flow that stays makes another give way: new flows dropped at once, as a flood of
    // spoofed sources is, cost no tracked flow.
    std::vector<Flow> evicted;
    // The evicted flows are copies, so they can still be reported after the lock is released and
    // their nodes are gone.
    table_.keep(*current, evicted);
    const PacketDecision decision =
        onData(id, packet.outgoing ? TrafficDirection::outbound : TrafficDirection::inbound, packet, lock);
    if (!evicted.empty()) {
        lock.unlock();
        std::vector<Completion> completions;
        for (const Flow& gone : evicted) completions.push_back(completionOf(gone));
        complete(completions);
    }
    return decision;
}

// Needs the lock held. The flow stays in the table as a remembered drop, and `judge` answers its
// later packets from that state.
PacketDecision FlowTracker::dropFlow(Flow& flow, bool destroy) {
    PacketDecision decision{Action::drop, std::nullopt};
    if (destroy) decision.destroy = tupleOf(flow);
    table_.markDropped(flow, clock_.monotonicNow());
    return decision;
}

PacketDecision FlowTracker::onData(FlowId id, TrafficDirection direction, const QueuedPacket& packet,
                                   std::unique_lock<std::mutex>& lock) {
    const PacketHeaders& h = packet.headers;
    Flow* flow = table_.byId(id);
    if (!flow) return {};
    table_.touch(*flow, clock_.monotonicNow());

    if (flow->pendingUpdate) {
        const DataVerdict update = *flow->pendingUpdate;
        flow->pendingUpdate.reset();
        // No socket is named here because `update` already returned it to its caller when it
        // recorded this drop.
        if (update.kind == DataVerdict::Kind::drop) return dropFlow(*flow, false);
        if (update.kind == DataVerdict::Kind::allow) {
            table_.erase(id);
            return {Action::acceptAndAllow, std::nullopt};
        }
    }

    PacketDecision decision;
    StreamState& stream = flow->stream(direction);
    const bool isTcp = h.protocol == IPPROTO_TCP;
    // Even an empty TCP packet is passed to `streamOffset`, so a SYN fixes the base: sequence 999
    // makes the first payload byte, 1000, offset 0.
    if (isTcp || h.payloadLength > 0) {
        const std::uint64_t offset = FlowTable::streamOffset(stream, h);
        const std::uint64_t count = h.payloadLength;
        // A chunk that only partly exceeds the window is shown from its start: with `passUntil`
        // 1000, 200 bytes at offset 900 end at 1100 and are reported as offset 900, count 200.
        if (count > 0 && offset + count > stream.passUntil) {
            // The copy may end before the payload starts, and the unsigned difference would then
            // wrap to a huge length.
            const std::size_t available = packet.bytes.size() > h.payloadOffset ? packet.bytes.size() - h.payloadOffset : 0;
            // The peek is the least of what was asked for, what the packet carries and what was
            // copied: 512 wanted, 1400 carried and 88 copied give 88.
            const std::size_t peekLength = std::min<std::uint64_t>({stream.peekBytes, count, available});
            // The start is clamped as well, since `subspan` requires an offset within the span.
            // The view is of the packet's bytes, not the table, so it outlives the unlock.
            const std::span<const std::uint8_t> peek = packet.bytes.subspan(std::min(h.payloadOffset, packet.bytes.size()), peekLength);
            lock.unlock();
            const DataVerdict verdict =
                direction == TrafficDirection::inbound
                    ? provider_.handleInboundData(id, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count), peek)
                    : provider_.handleOutboundData(id, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(count), peek);
            lock.lock();
            flow = table_.byId(id);
            if (!flow) return {};
            // The stream is fetched anew, because the earlier reference belongs to a flow that may
            // have been erased during the call.
            decision = applyDataVerdict(*flow, flow->stream(direction), offset, count, verdict);
            // Any other action may have erased the flow or marked it dropped, so `flow` must not
            // be used beyond this point. A plain accept leaves it in place for the FIN and RST
            // handling.
            if (decision.action != Action::accept) return decision;
        }
    }

    if (!isTcp || !(h.fin || h.rst)) return decision;
    // A FIN ends its direction; a reset ends both.
    Completion completion{id, false, false};
    // A direction is reported once: after an inbound FIN, a reset completes only the outbound
    // side.
    if (h.rst || direction == TrafficDirection::inbound) completion.inbound = !flow->inbound.complete;
    if (h.rst || direction == TrafficDirection::outbound) completion.outbound = !flow->outbound.complete;
    // Recorded before the lock is released, so that a `sweep` running meanwhile does not report
    // these directions again.
    flow->inbound.complete = flow->inbound.complete || completion.inbound;
    flow->outbound.complete = flow->outbound.complete || completion.outbound;
    const bool finished = flow->inbound.complete && flow->outbound.complete;
    // From here `flow` may dangle; the code below works from `id` and the packet.
    if (finished) table_.erase(id);
    lock.unlock();
    DataVerdict last;
    if (completion.inbound) last = provider_.handleInboundDataComplete(id);
    // A drop from the inbound call settles the matter, and the outbound side is then not asked.
    if (completion.outbound && last.kind != DataVerdict::Kind::drop) last = provider_.handleOutboundDataComplete(id);
    lock.lock();
    if (last.kind == DataVerdict::Kind::drop) {
        // A half-closed flow is still in the table and becomes a remembered drop. A finished one
        // was erased above, so its socket is rebuilt from the packet's own endpoints.
        if (Flow* still = table_.byId(id)) return dropFlow(*still, true);
        return {Action::drop, SocketTuple{h.protocol, packet.outgoing ? h.source : h.destination,
                                          packet.outgoing ? h.destination : h.source}};
    }
    return decision;
}

PacketDecision FlowTracker::applyDataVerdict(Flow& flow, StreamState& stream, std::uint64_t offset,
                                             std::uint64_t count, const DataVerdict& verdict) {
    switch (verdict.kind) {
        case DataVerdict::Kind::allow:
            // This frees the flow that `flow` and `stream` refer to, so nothing may read them
            // afterwards.
            table_.erase(flow.id);
            return {Action::acceptAndAllow, std::nullopt};
        case DataVerdict::Kind::drop:
            return dropFlow(flow, flow.protocol == IPPROTO_TCP);
        case DataVerdict::Kind::passPeek:
            break;
    }
    // The window counts from the start of this chunk: 500 bytes passed at offset 1000 end at 1500,
    // so a chunk of 200 leaves 300 more to pass unasked.
    stream.passUntil = saturatingAdd(offset, verdict.passBytes);
    stream.peekBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(verdict.peekBytes, UINT32_MAX));
    // With the default window of 524288 bytes, a chunk of 1400 needs a pass of at least 525688 to
    // move the flow into the kernel. The flow stays in the table for later updates and its
    // completion.
    if (verdict.passBytes >= saturatingAdd(count, options_.kernelPassWindow)) {
        flow.state = Flow::State::inKernel;
        return {Action::acceptAndAllow, std::nullopt};
    }
    return {};
}

std::optional<CutFlow> FlowTracker::update(FlowId id, const DataVerdict& verdict, TrafficDirection direction) {
    std::lock_guard lock(mutex_);
    Flow* flow = table_.byId(id);
    if (!flow || flow->state == Flow::State::dropped) return std::nullopt;
    switch (verdict.kind) {
        case DataVerdict::Kind::drop: {
            // Packets of a flow that passes in the kernel never come back here: the socket itself
            // has to go, and its connection's mark with it. A queued flow's next packet is dropped
            // as well.
            const CutFlow cut{tupleOf(*flow), flow->initiator, flow->state == Flow::State::inKernel};
            if (cut.markedAllowed) {
                // A marked flow is remembered as dropped at once, since waiting for a next packet
                // could take for ever.
                table_.markDropped(*flow, clock_.monotonicNow());
            } else {
                flow->pendingUpdate = verdict;
            }
            return cut;
        }
        case DataVerdict::Kind::allow:
            // A marked flow already passes, so only its record goes. One still filtering has no
            // mark yet, and its next packet brings it by way of `pendingUpdate`.
            if (flow->state == Flow::State::inKernel) {
                table_.erase(id);
            } else {
                flow->pendingUpdate = verdict;
            }
            return std::nullopt;
        case DataVerdict::Kind::passPeek:
            // No chunk is at hand here, so the window starts at the highest end seen: 1000 bytes
            // passed at 3000 end at 4000. The flow's state is left alone.
            for (StreamState* stream : {&flow->inbound, &flow->outbound}) {
                if (direction == TrafficDirection::any || &flow->stream(direction) == stream) {
                    stream->passUntil = saturatingAdd(stream->highestEnd, verdict.passBytes);
                    stream->peekBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(verdict.peekBytes, UINT32_MAX));
                }
            }
            return std::nullopt;
    }
    return std::nullopt;
}

void FlowTracker::setAdmitWholeFlows(bool whole) {
    // `startFlow` reads the flag after the provider has answered, so a change made during that
    // call already applies to that flow.
    std::lock_guard lock(mutex_);
    admitWholeFlows_ = whole;
}

void FlowTracker::forgetDrops() {
    std::lock_guard lock(mutex_);
    table_.forgetDrops();
}

void FlowTracker::clear() {
    std::lock_guard lock(mutex_);
    table_ = FlowTable(options_.limits);
}

// Works in three steps: expire and list under the lock, ask about the sockets without it, then
// erase under the lock. The tuples are copies, so they stay usable while the table changes.
void FlowTracker::sweep(const std::function<bool(const SocketTuple&)>& socketExists) {
    std::vector<Completion> completions;
    std::vector<std::pair<FlowId, SocketTuple>> tcp;
    {
        std::lock_guard lock(mutex_);
        for (const Flow& flow : table_.expire(clock_.monotonicNow())) completions.push_back(completionOf(flow));
        for (const FlowId id : table_.trackedTcpFlows()) tcp.emplace_back(id, tupleOf(*table_.byId(id)));
    }
    std::vector<FlowId> gone;
    for (const auto& [id, tuple] : tcp) {
        if (!socketExists(tuple)) gone.push_back(id);
    }
    {
        std::lock_guard lock(mutex_);
        for (const FlowId id : gone) {
            // The flow may have ended or been dropped while the sockets were checked. A dropped
            // one has to stay remembered and gets no completion.
            if (Flow* flow = table_.byId(id); flow && flow->state != Flow::State::dropped) {
                completions.push_back(completionOf(*flow));
                table_.erase(id);
            }
        }
    }
    complete(completions);
}

// Must be called without the lock. The provider's answers are ignored, as these flows have already
// left the table.
void FlowTracker::complete(const std::vector<Completion>& completions) {
    for (const Completion& c : completions) {
        if (c.inbound) provider_.handleInboundDataComplete(c.id);
        if (c.outbound) provider_.handleOutboundDataComplete(c.id);
    }
}

}  // namespace quorvel::nfqueue
