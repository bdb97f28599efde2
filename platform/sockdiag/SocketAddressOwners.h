#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/sockdiag/SockDiag.h"
#include "platform/sockdiag/SocketTuple.h"

namespace quorvel::sockdiag {

/// A process, told apart from a later one under the same pid by when it started.
struct SocketOwner {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    auto operator<=>(const SocketOwner&) const = default;
};

/// Owners learned by address, for sockets no process was ever seen holding: a close message names
/// its socket only by cookie and addresses, and a socket the holder already let go of has no inode.
/// Two things tell: listening sockets, whose owner also owns what they accept (the server end of a
/// connection that came and went between two looks), and the exact addresses of sockets placed
/// with an owner earlier. A local end alone tells only where a listener takes connections: there
/// the process seen holding the connections it accepted serves it, which matters when several
/// hold the listener (a service the system started for its socket, pre-forked workers). Elsewhere
/// a client's port is reused by any process once it is free. Everything is bounded: listeners are
/// forgotten a while after they go, and only the latest placed sockets are remembered.
class SocketAddressOwners {
public:
    static constexpr std::size_t kRememberedTuples = 8192;

    enum class Ownership { needsOwner, owned, unowned };
    struct Listener {
        Endpoint local;
        std::uint32_t inode = 0;
        std::uint32_t uid = 0;
        Ownership ownership = Ownership::needsOwner;
        SocketOwner owner;
        /// Its owner ended: it keeps the listener's connections until whoever holds it now is found.
        bool lookAgain = false;
        /// Gone from the latest dump since then; its owner still owns late close messages a while.
        std::optional<dispatch::Seconds> goneSince;
        bool seen = false;
    };

    /// Takes the listeners of the latest dump: new ones need an owner, those gone are kept for
    /// `keepGone` and then forgotten.
    void updateListeners(const std::vector<TcpSocketCounters>& present, dispatch::Seconds now,
                         dispatch::Seconds keepGone);
    /// The listeners by cookie, for their owners to be filled in.
    std::unordered_map<std::uint64_t, Listener>& listeners() { return listeners_; }
    /// Whether the listener needs its holder looked for.
    static bool wantsOwner(const Listener& listener) {
        return !listener.goneSince && (listener.ownership == Ownership::needsOwner || listener.lookAgain);
    }
    /// `owner` ended: the listeners it held are looked into again.
    void ownerEnded(const SocketOwner& owner);
    /// Nothing more can be credited to `owner`: besides, it serves no listener's connections now.
    void ownerForgotten(const SocketOwner& owner);

    /// `tuple` belongs to `owner`, as found holding it.
    void rememberPlaced(const SocketTuple& tuple, SocketOwner owner);

    /// The owner of a socket by its addresses: the one placed earlier under the same tuple, else
    /// the one owner of the listeners its local end belongs to, or rather the one process seen
    /// holding connections at that end. None when nothing tells, or when the listeners have
    /// several owners or one that is unknown.
    std::optional<SocketOwner> ownerOf(const SocketTuple& tuple) const;

private:
    // Both ends, IPv4 in its IPv6-mapped form, so that a dual-stack socket's view compares equal.
    using TupleKey = std::array<std::uint8_t, 36>;
    struct TupleKeyHash {
        std::size_t operator()(const TupleKey& key) const {
            const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
            return std::hash<std::string_view>()(bytes);
        }
    };
    // The process seen holding connections accepted at a local end, unless there were several.
    struct Acceptor {
        Endpoint local;
        SocketOwner owner;
        bool several = false;
    };
    static TupleKey keyOf(const SocketTuple& tuple);
    /// The owner of the listeners that take connections to `local`; none when none does (then
    /// `covered` is false) or when they have several owners or one that is unknown.
    std::optional<SocketOwner> listenerOwner(const Endpoint& local, bool& covered) const;
    void listenersChanged();

    std::unordered_map<std::uint64_t, Listener> listeners_;
    std::unordered_multimap<std::uint16_t, std::uint64_t> listenersByPort_;
    std::unordered_map<TupleKey, SocketOwner, TupleKeyHash> placed_;
    std::deque<TupleKey> placedOrder_;
    std::unordered_map<TupleKey, Acceptor, TupleKeyHash> acceptors_;
};

}  // namespace quorvel::sockdiag
