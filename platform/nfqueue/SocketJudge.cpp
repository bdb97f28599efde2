#include "platform/nfqueue/SocketJudge.h"

#include <linux/types.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/nfqueue/DestinationClass.h"

namespace quorvel::nfqueue {

using flowfilter::FlowId;
using flowfilter::NewFlowVerdict;
using Kind = SocketVerdict::Kind;

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashEndpoint(std::size_t seed, const Endpoint& e) {
    for (std::size_t i = 0; i < e.address.bytes.size(); i += 8) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; j < 8; ++j) word = word << 8 | e.address.bytes[i + j];
        seed = mix(seed, static_cast<std::size_t>(word));
    }
    return mix(seed, static_cast<std::size_t>(e.address.family) << 16 | e.port);
}

int peerClassOf(const Endpoint& peer, bool localAsLoopback) {
    const IpAddress mapped = mappedToIpv6(peer.address);
    return quorvel_destination_class(mapped.bytes.data(), localAsLoopback ? 1 : 0);
}

Kind& kindFor(SocketVerdict& verdict, int peerClass) {
    return peerClass == QUORVEL_CLASS_LOOPBACK ? verdict.loopback : verdict.other;
}

bool& quotaFor(SocketVerdict& verdict, int peerClass) {
    return peerClass == QUORVEL_CLASS_LOOPBACK ? verdict.loopbackQuota : verdict.otherQuota;
}

}  // namespace

std::size_t SocketJudge::KeyHash::operator()(const PendingKey& key) const noexcept {
    return hashEndpoint(hashEndpoint(static_cast<std::size_t>(key.protocol), key.local), key.remote);
}

SocketJudge::SocketJudge(flowfilter::FlowFilterProvider& provider, SocketKernel& kernel, const dispatch::Clock& clock,
                         Limits limits)
    : provider_(provider), kernel_(kernel), clock_(clock), limits_(limits) {}

std::vector<SocketJudge::Recent> SocketJudge::sendersOf(const PendingKey& key, std::optional<Pending> fresh,
                                                        dispatch::Seconds now, bool& overflow) {
    std::lock_guard lock(mutex_);
    auto it = senders_.find(key);
    if (it == senders_.end()) {
        if (!fresh) return {};
        sendersByAge_.push_back(key);
        it = senders_.emplace(key, Senders{{}, -1, std::prev(sendersByAge_.end())}).first;
        while (senders_.size() > limits_.recentAddresses) {
            senders_.erase(sendersByAge_.front());
            sendersByAge_.pop_front();
        }
    } else if (fresh) {
        sendersByAge_.splice(sendersByAge_.end(), sendersByAge_, it->second.age);
    }
    Senders& s = it->second;
    std::erase_if(s.recent, [&](const Recent& r) { return now - r.seen >= limits_.recentFor; });
    if (fresh) {
        if (fresh->overflow) s.overflowUntil = now + limits_.recentFor;
        for (const PendingSender& sender : fresh->senders) {
            auto known = std::find_if(s.recent.begin(), s.recent.end(),
                                      [&](const Recent& r) { return r.cookie == sender.cookie; });
            if (known == s.recent.end()) {
                s.recent.push_back({sender.cookie, sender.recorded, sender.listener, now, 0, {}, false, sender.socketUid});
            } else {
                known->seen = now;
                if (sender.recorded) known->recorded = sender.recorded;
                if (sender.listener) known->listener = sender.listener;
                if (sender.socketUid) known->socketUid = sender.socketUid;
            }
        }
    }
    overflow = now < s.overflowUntil;
    std::vector<Recent> senders = s.recent;
    if (fresh) {
        for (Recent& r : senders) {
            r.namedNow = std::any_of(fresh->senders.begin(), fresh->senders.end(),
                                     [&](const PendingSender& p) { return p.cookie == r.cookie; });
        }
    }
    return senders;
}

SocketDecision SocketJudge::judge(const QueuedPacket& packet) {
    const PacketHeaders& h = packet.headers;
    // Read before anything is judged: a verdict judged under an older policy is then filed under
    // the older generation and lapses.
    const std::uint32_t generation = generation_.load();
    const dispatch::Seconds now = clock_.monotonicNow();
    const PendingKey key{h.protocol, h.source, h.destination};
    bool overflow = false;
    std::vector<Recent> senders = sendersOf(key, kernel_.takePending(key), now, overflow);
    // Only a socket with packets still in the queue can have sent this one; one named just now has.
    std::erase_if(senders, [&](const Recent& r) { return !r.namedNow && kernel_.waitingInQueue(r.cookie) == false; });
    // Where sockets of several users share the addresses, the queue names the packet's socket's
    // owner: another user's socket cannot have sent it.
    if (senders.size() > 1 && packet.uid &&
        std::any_of(senders.begin(), senders.end(), [&](const Recent& r) { return r.socketUid == packet.uid; })) {
        std::erase_if(senders, [&](const Recent& r) { return r.socketUid && r.socketUid != packet.uid; });
    }

    const int peerClass = peerClassOf(h.destination, localAsLoopback_.load());
    SocketDecision decision;
    if (senders.empty() && lookup_) {
        // What the packet filed is gone (taken with another packet's and forgotten since): its
        // open socket, judged by what is recorded of it. Where several share the port the lookup
        // may find another one, which is not it unless it has a packet in the queue too.
        const auto open = lookup_({h.protocol, h.source, h.destination});
        if (open && open->cookie != 0 && kernel_.waitingInQueue(open->cookie) != false) {
            Recent found{open->cookie, std::nullopt, 0, now, 0, {}, true, std::nullopt};
            if (const auto recorded = kernel_.recordedSender(open->cookie)) {
                found.recorded = recorded->recorded;
                found.listener = recorded->listener;
            }
            senders.push_back(found);
        }
    }
    if (senders.empty()) {
        // The kernel named no socket: the packet is judged as a program nobody knows.
        SocketVerdict none;
        judgeSocket(Recent{0, std::nullopt, 0, now, 0, {}, false, std::nullopt}, packet, peerClass, generation, true, none);
        return decision;
    }
    bool allAllowed = !overflow;
    Kind only = Kind::unknown;
    for (const Recent& sender : senders) {
        SocketVerdict verdict;
        const Kind kind = judgeSocket(sender, packet, peerClass, generation, senders.size() == 1, verdict);
        remember(key, sender.cookie, generation, verdict);
        allAllowed = allAllowed && kind == Kind::allow;
        only = kind;
    }
    decision.pass = allAllowed;
    if (!decision.pass && senders.size() == 1 && only == Kind::block && h.protocol == IPPROTO_TCP) {
        decision.destroy = SocketTuple{h.protocol, h.source, h.destination};
        decision.destroyCookie = senders.front().cookie;
    }
    return decision;
}

void SocketJudge::remember(const PendingKey& key, std::uint64_t cookie, std::uint32_t generation,
                           const SocketVerdict& verdict) {
    std::lock_guard lock(mutex_);
    auto it = senders_.find(key);
    if (it == senders_.end()) return;
    for (Recent& r : it->second.recent) {
        if (r.cookie != cookie) continue;
        r.judgedGeneration = generation;
        r.judged = verdict;
    }
}

Kind SocketJudge::judgeSocket(const Recent& sender, const QueuedPacket& packet, int peerClass,
                              std::uint32_t generation, bool only, SocketVerdict& verdict) {
    const PacketHeaders& h = packet.headers;
    if (sender.cookie != 0) {
        // Judged already for a packet of it that was queued earlier; its verdict in the kernel goes
        // with the socket, what it was judged here stays a while.
        if (auto known = kernel_.verdict(sender.cookie, generation)) {
            verdict = *known;
        } else if (sender.judgedGeneration == generation) {
            verdict = sender.judged;
        }
        if (const Kind kind = kindFor(verdict, peerClass); kind != Kind::unknown) return kind;
    }
    flowfilter::NewFlow flow;
    flow.id = nextId_.fetch_add(1);
    flow.remoteEndpoint = flowfilter::HostEndpoint{h.destination.address.text(), std::to_string(h.destination.port)};
    flowfilter::FlowOrigin& origin = flow.origin;
    origin.socketCookie = sender.cookie;
    origin.recorded = sender.recorded;
    origin.uid = sender.recorded && !only ? std::optional(sender.recorded->process.uid) : packet.uid;
    // A packet without an owner comes from a socket with no file behind it: where that is one the
    // programs never recorded, it is the kernel's (its resets and errors on a user's connection
    // share the connection's addresses).
    origin.kernelOriginated = sender.cookie != 0 && !packet.uid && !sender.recorded;
    origin.ipProtocol = h.protocol;
    origin.localAddress = h.source.address.text();
    origin.localPort = h.source.port;
    origin.remoteAddress = h.destination.address.text();
    origin.remotePort = h.destination.port;
    origin.initiator = flowfilter::TrafficDirection::outbound;
    const NewFlowVerdict answer = provider_.handleNewFlow(flow);
    if (sender.cookie == 0) return answer.kind == NewFlowVerdict::Kind::drop ? Kind::block : Kind::allow;

    const Kind kind = answer.kind == NewFlowVerdict::Kind::drop ? Kind::block : Kind::allow;
    kindFor(verdict, peerClass) = kind;
    // What other peers may reach, loopback peers may; what loopback peers may not, others may not.
    if (peerClass == QUORVEL_CLASS_OTHER && kind == Kind::allow) verdict.loopback = Kind::allow;
    if (peerClass == QUORVEL_CLASS_LOOPBACK && kind == Kind::block) verdict.other = Kind::block;
    std::vector<FlowId> ended;
    if (answer.kind == NewFlowVerdict::Kind::filterData) {
        quotaFor(verdict, peerClass) = true;
        verdict.tracked = true;
        track(flow.id, Tracked{sender.cookie, peerClass, {h.protocol, h.source, h.destination}}, ended);
    }
    setVerdict(sender.cookie, {h.protocol, h.source, h.destination}, generation, verdict);
    if (sender.listener != 0) {
        // The sockets its listener accepts later are judged alike, by the kernel as they are made.
        SocketVerdict listener = kernel_.verdict(sender.listener, generation).value_or(SocketVerdict{});
        kindFor(listener, peerClass) = kind;
        quotaFor(listener, peerClass) = quotaFor(verdict, peerClass);
        if (peerClass == QUORVEL_CLASS_OTHER && kind == Kind::allow) listener.loopback = Kind::allow;
        if (peerClass == QUORVEL_CLASS_LOOPBACK && kind == Kind::block) listener.other = Kind::block;
        listener.tracked = false;
        IpAddress any;
        any.family = h.source.address.family;
        setVerdict(sender.listener, {h.protocol, h.source, {any, 0}}, generation, listener);
    }
    end(ended);
    return kind;
}

void SocketJudge::setVerdict(std::uint64_t cookie, const SocketTuple& socket, std::uint32_t generation,
                             const SocketVerdict& verdict) {
    kernel_.setVerdict(cookie, generation, verdict);
    // The kernel removes a socket's verdict as its file goes; one set after that would stay. A
    // recorded socket is open while its record is; another one while it is found with its file.
    if (kernel_.recorded(cookie)) return;
    if (lookup_) {
        if (const auto open = lookup_(socket); open && open->cookie == cookie) return;
    }
    kernel_.forgetVerdict(cookie);
}

void SocketJudge::track(FlowId id, const Tracked& tracked, std::vector<FlowId>& ended) {
    std::lock_guard lock(mutex_);
    // A socket judged again for the same peers replaces what was judged before.
    auto [from, to] = trackedByCookie_.equal_range(tracked.cookie);
    for (auto it = from; it != to; ++it) {
        if (tracked_.at(it->second).first.peerClass == tracked.peerClass) ended.push_back(it->second);
    }
    for (const FlowId old : ended) untrackLocked(old);
    trackedByAge_.push_back(id);
    tracked_.emplace(id, std::pair{tracked, std::prev(trackedByAge_.end())});
    trackedByCookie_.emplace(tracked.cookie, id);
    while (tracked_.size() > limits_.trackedSockets) {
        const FlowId oldest = trackedByAge_.front();
        ended.push_back(oldest);
        untrackLocked(oldest);
    }
}

void SocketJudge::untrackLocked(FlowId id) {
    auto it = tracked_.find(id);
    if (it == tracked_.end()) return;
    auto [from, to] = trackedByCookie_.equal_range(it->second.first.cookie);
    for (auto c = from; c != to; ++c) {
        if (c->second == id) {
            trackedByCookie_.erase(c);
            break;
        }
    }
    trackedByAge_.erase(it->second.second);
    tracked_.erase(it);
}

void SocketJudge::end(const std::vector<FlowId>& ended) {
    for (const FlowId id : ended) {
        provider_.handleInboundDataComplete(id);
        provider_.handleOutboundDataComplete(id);
    }
}

bool SocketJudge::owns(FlowId id) const {
    std::lock_guard lock(mutex_);
    return tracked_.contains(id);
}

std::optional<SocketCut> SocketJudge::update(FlowId id, const flowfilter::DataVerdict& verdict) {
    Tracked tracked;
    {
        std::lock_guard lock(mutex_);
        auto it = tracked_.find(id);
        if (it == tracked_.end()) return std::nullopt;
        tracked = it->second.first;
        // The verdicts no longer follow the flow: it is allowed for good or cut.
        if (verdict.kind != flowfilter::DataVerdict::Kind::passPeek) untrackLocked(id);
    }
    if (verdict.kind != flowfilter::DataVerdict::Kind::drop) return std::nullopt;
    const std::uint32_t generation = generation_.load();
    SocketVerdict blocked = kernel_.verdict(tracked.cookie, generation).value_or(SocketVerdict{});
    kindFor(blocked, tracked.peerClass) = Kind::block;
    if (tracked.peerClass == QUORVEL_CLASS_LOOPBACK) blocked.other = Kind::block;
    quotaFor(blocked, tracked.peerClass) = false;
    blocked.tracked = false;
    kernel_.setVerdict(tracked.cookie, generation, blocked);
    return SocketCut{tracked.socket, tracked.cookie};
}

void SocketJudge::released(std::uint64_t cookie) {
    std::vector<FlowId> ended;
    {
        std::lock_guard lock(mutex_);
        auto [from, to] = trackedByCookie_.equal_range(cookie);
        for (auto it = from; it != to; ++it) ended.push_back(it->second);
        for (const FlowId id : ended) untrackLocked(id);
    }
    end(ended);
}

void SocketJudge::policyChanged(const flowfilter::PolicyFacts& facts) {
    localAsLoopback_ = facts.localAsLoopback;
    const std::uint32_t generation = generation_.fetch_add(1) + 1;
    kernel_.configure(facts.filtering, generation, facts.localAsLoopback, facts.remainingQuotaBytes, true);
}

void SocketJudge::stop() { kernel_.configure(false, generation_.fetch_add(1) + 1, false, -1, true); }

std::size_t SocketJudge::trackedCount() const {
    std::lock_guard lock(mutex_);
    return tracked_.size();
}

}  // namespace quorvel::nfqueue
