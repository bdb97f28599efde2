#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/flowfilter/FlowFilter.h"
#include "platform/nfqueue/FlowTracker.h"
#include "platform/nfqueue/SocketAttribution.h"
#include "platform/sockdiag/SocketDiag.h"

namespace quorvel::nfqueue {

/// What to do with a leaving packet the kernel sent to the queue.
struct SocketDecision {
    bool pass = false;
    /// A TCP socket to destroy, so its application sees the failure at once.
    std::optional<SocketTuple> destroy;
    std::uint64_t destroyCookie = 0;
};

/// A socket flow that a later verdict blocked: its socket, to destroy when it is TCP.
struct SocketCut {
    SocketTuple socket;
    std::uint64_t cookie = 0;
};

/// Judges the packets that leave through sockets the kernel holds no verdict for: each is judged by
/// the sockets that sent on its addresses and still have packets in the queue, as the kernel named
/// them (nearly always exactly one; where several share the addresses, the packet passes only when
/// every one of them may send it), and each such socket gets its own verdict, set in the kernel
/// before the packet's, for its later packets to be judged there. A packet whose socket is not named
/// is a program nobody knows: it passes only while filtering is off.
///
/// Sockets whose traffic counts against the data limit are remembered until they go, so that a
/// later verdict can cut them; at the bound the oldest is let go in constant time, without being
/// judged again (a policy change still judges it again in the kernel).
///
/// `judge` and `released` are called from the driver's thread; the rest from any thread. The
/// provider is never called with the lock held.
class SocketJudge {
public:
    struct Limits {
        /// Sockets remembered for a later verdict.
        std::size_t trackedSockets = 65536;
        /// Addresses whose senders are remembered for the packets still queued after the first.
        std::size_t recentAddresses = 4096;
        dispatch::Seconds recentFor = 2.0;
    };

    SocketJudge(flowfilter::FlowFilterProvider& provider, SocketKernel& kernel, const dispatch::Clock& clock,
                Limits limits);
    SocketJudge(flowfilter::FlowFilterProvider& provider, SocketKernel& kernel, const dispatch::Clock& clock)
        : SocketJudge(provider, kernel, clock, Limits{}) {}

    /// Finds the open socket of a tuple (with a file behind it); none when there is none.
    using SocketLookup = std::function<std::optional<sockdiag::SocketInfo>(const SocketTuple&)>;
    /// How the judge finds the socket of a packet whose filing is gone, and tells whether a socket
    /// nothing is recorded of is still open. Without it, such a packet is nobody's and such a
    /// socket's verdict is kept only while its packets wait in the queue.
    void setSocketLookup(SocketLookup lookup) { lookup_ = std::move(lookup); }

    SocketDecision judge(const QueuedPacket& packet);
    /// A later verdict on a socket flow: a drop blocks the socket in the kernel. None when the flow
    /// is not one of this judge's, or nothing is to be cut.
    std::optional<SocketCut> update(flowfilter::FlowId id, const flowfilter::DataVerdict& verdict);
    bool owns(flowfilter::FlowId id) const;
    /// The socket went: its flows end.
    void released(std::uint64_t cookie);
    /// Every verdict given so far lapses; the kernel acts on `facts` from now on.
    void policyChanged(const flowfilter::PolicyFacts& facts);
    /// Judging stops: every packet passes the kernel's rules.
    void stop();

    std::size_t trackedCount() const;
    std::uint32_t generation() const { return generation_.load(); }

private:
    struct Recent {
        std::uint64_t cookie;
        std::optional<flowfilter::RecordedSender> recorded;
        std::uint64_t listener;
        dispatch::Seconds seen;
        /// What it was judged, for packets of it still queued after it went (and its verdict in the
        /// kernel with it).
        std::uint32_t judgedGeneration = 0;
        SocketVerdict judged;
        /// Named by the kernel for the packet being judged: it has packets in the queue.
        bool namedNow = false;
        /// The socket's owner, as the queue names it with each packet; none when not known.
        std::optional<std::uint32_t> socketUid;
    };
    struct Senders {
        std::vector<Recent> recent;
        dispatch::Seconds overflowUntil = -1;
        std::list<PendingKey>::iterator age;
    };
    struct KeyHash {
        std::size_t operator()(const PendingKey& key) const noexcept;
    };
    struct Tracked {
        std::uint64_t cookie;
        int peerClass;
        SocketTuple socket;
    };

    /// The senders of a packet filed under `key`, with `fresh` from the kernel merged in.
    std::vector<Recent> sendersOf(const PendingKey& key, std::optional<Pending> fresh, dispatch::Seconds now,
                                  bool& overflow);
    SocketVerdict::Kind judgeSocket(const Recent& sender, const QueuedPacket& packet, int peerClass,
                                    std::uint32_t generation, bool only, SocketVerdict& verdict);
    void remember(const PendingKey& key, std::uint64_t cookie, std::uint32_t generation, const SocketVerdict& verdict);
    void track(flowfilter::FlowId id, const Tracked& tracked, std::vector<flowfilter::FlowId>& ended);
    void untrackLocked(flowfilter::FlowId id);
    void end(const std::vector<flowfilter::FlowId>& ended);
    /// Sets a verdict, and takes it back at once when its socket went before: nothing else would.
    void setVerdict(std::uint64_t cookie, const SocketTuple& socket, std::uint32_t generation,
                    const SocketVerdict& verdict);

    flowfilter::FlowFilterProvider& provider_;
    SocketKernel& kernel_;
    const dispatch::Clock& clock_;
    Limits limits_;
    SocketLookup lookup_;
    std::atomic<std::uint32_t> generation_{1};
    std::atomic<bool> localAsLoopback_{false};
    std::atomic<flowfilter::FlowId> nextId_{1ull << 62};  // apart from the tracker's ids

    mutable std::mutex mutex_;
    std::unordered_map<PendingKey, Senders, KeyHash> senders_;
    std::list<PendingKey> sendersByAge_;  // oldest first
    std::unordered_map<flowfilter::FlowId, std::pair<Tracked, std::list<flowfilter::FlowId>::iterator>> tracked_;
    std::unordered_multimap<std::uint64_t, flowfilter::FlowId> trackedByCookie_;
    std::list<flowfilter::FlowId> trackedByAge_;  // oldest first
};

}  // namespace quorvel::nfqueue
