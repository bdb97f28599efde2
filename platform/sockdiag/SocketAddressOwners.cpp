/*
 * Finds a socket's owner from its addresses. updateListeners keeps the table of listeners in step
 * with the dumps, and rememberPlaced records sockets whose holder is known; ownerOf reads both,
 * the exact tuple first. Listeners are keyed by cookie, and listenersChanged derives the port
 * index from them and drops acceptors that no listener covers any more. Owners are filled in from
 * outside through listeners(), so a new listener gives no answer until that is done.
 */
#include "platform/sockdiag/SocketAddressOwners.h"

#include <cstring>
#include <utility>

namespace quorvel::sockdiag {

namespace {

// How well a listener's local end covers a socket's: the kernel hands a connection to the listener
// on its exact address before one on every address. 0: not at all.
int coverage(const Endpoint& listener, const Endpoint& local) {
    if (listener.port != local.port) return 0;
    if (listener.address.isUnspecified()) return listener.address.family == local.address.family ? 1 : 0;
    // Comparing the mapped forms lets an IPv4 address match the same address seen through an IPv6
    // socket.
    return mappedToIpv6(listener.address) == mappedToIpv6(local.address) ? 2 : 0;
}

}  // namespace

void SocketAddressOwners::updateListeners(const std::vector<TcpSocketCounters>& present, dispatch::Seconds now,
                                          dispatch::Seconds keepGone) {
    bool changed = false;
    for (const auto& socket : present) {
        auto [it, isNew] = listeners_.try_emplace(socket.cookie);
        Listener& listener = it->second;
        if (isNew) {
            listener.local = socket.tuple.local;
            listener.uid = socket.uid;
            changed = true;
        }
        // The inode is refreshed with each dump, while the local end and uid are kept from the
        // first sight of the cookie.
        listener.inode = socket.inode;
        listener.seen = true;
        listener.goneSince.reset();
    }
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        Listener& listener = it->second;
        // Reads the mark and clears it for the next dump in one step. With keepGone 30, a listener
        // first missed at 100 is erased by the first update at 130 or later; if it shows up before
        // that, the loop above resets the clock.
        if (!std::exchange(listener.seen, false)) {
            if (!listener.goneSince) {
                listener.goneSince = now;
            } else if (now - *listener.goneSince >= keepGone) {
                it = listeners_.erase(it);
                changed = true;
                continue;
            }
        }
        ++it;
    }
    if (changed) listenersChanged();
}

void SocketAddressOwners::ownerEnded(const SocketOwner& owner) {
    // The old owner stays in place, so ownerOf keeps answering with it until a new one is set.
    for (auto& [cookie, listener] : listeners_)
        if (listener.ownership == Ownership::owned && listener.owner == owner) listener.lookAgain = true;
}

void SocketAddressOwners::ownerForgotten(const SocketOwner& owner) {
    ownerEnded(owner);
    std::erase_if(acceptors_, [&](const auto& entry) { return entry.second.owner == owner; });
}

void SocketAddressOwners::listenersChanged() {
    listenersByPort_.clear();
    for (const auto& [cookie, listener] : listeners_) listenersByPort_.emplace(listener.local.port, cookie);
    for (auto it = acceptors_.begin(); it != acceptors_.end();) {
        bool covered = false;
        // Just `covered` matters here: an acceptor stays even while its listener's owner is
        // unknown.
        listenerOwner(it->second.local, covered);
        it = covered ? std::next(it) : acceptors_.erase(it);
    }
}

SocketAddressOwners::TupleKey SocketAddressOwners::keyOf(const SocketTuple& tuple) {
    TupleKey key{};
    const IpAddress local = mappedToIpv6(tuple.local.address);
    const IpAddress remote = mappedToIpv6(tuple.remote.address);
    std::memcpy(key.data(), local.bytes.data(), 16);
    std::memcpy(key.data() + 16, remote.bytes.data(), 16);
    // Ports go in high byte first: 443 is stored as 1, 187.
    key[32] = static_cast<std::uint8_t>(tuple.local.port >> 8);
    key[33] = static_cast<std::uint8_t>(tuple.local.port);
    key[34] = static_cast<std::uint8_t>(tuple.remote.port >> 8);
    key[35] = static_cast<std::uint8_t>(tuple.remote.port);
    return key;
}

void SocketAddressOwners::rememberPlaced(const SocketTuple& tuple, SocketOwner owner) {
    bool covered = false;
    listenerOwner(tuple.local, covered);
    if (covered && acceptors_.size() < kRememberedTuples) {
        // An empty remote end makes one key per local end, shared by the connections accepted
        // there.
        const auto [acceptor, isNew] = acceptors_.try_emplace(keyOf({tuple.protocol, tuple.local, {}}),
                                                              Acceptor{tuple.local, owner, false});
        // Once set, the mark stays until the entry is erased, even if one of the owners ends.
        if (!isNew && acceptor->second.owner != owner) acceptor->second.several = true;
    }
    const TupleKey key = keyOf(tuple);
    const auto [it, isNew] = placed_.insert_or_assign(key, owner);
    // A tuple placed again gets the new owner but keeps its old turn in the queue, so each key is
    // queued once and the front is the one first placed.
    if (!isNew) return;
    placedOrder_.push_back(key);
    if (placedOrder_.size() > kRememberedTuples) {
        placed_.erase(placedOrder_.front());
        placedOrder_.pop_front();
    }
}

std::optional<SocketOwner> SocketAddressOwners::ownerOf(const SocketTuple& tuple) const {
    if (const auto placed = placed_.find(keyOf(tuple)); placed != placed_.end()) return placed->second;
    bool covered = false;
    const auto owner = listenerOwner(tuple.local, covered);
    if (!owner) return std::nullopt;
    const auto acceptor = acceptors_.find(keyOf({tuple.protocol, tuple.local, {}}));
    // With several acceptors seen, none can be singled out and the listener's owner answers.
    if (acceptor != acceptors_.end() && !acceptor->second.several) return acceptor->second.owner;
    return owner;
}

std::optional<SocketOwner> SocketAddressOwners::listenerOwner(const Endpoint& local, bool& covered) const {
    // The listeners that would have taken the connection: those still there before those gone,
    // and an exact address before every address.
    int best = 0;
    std::optional<SocketOwner> owner;
    bool ambiguous = false;
    const auto [first, last] = listenersByPort_.equal_range(local.port);
    for (auto it = first; it != last; ++it) {
        // at() throws for an unknown cookie, so erasing a listener has to be followed by
        // listenersChanged.
        const Listener& listener = listeners_.at(it->second);
        const int covers = coverage(listener.local, local);
        if (covers == 0) continue;
        // Ranks run: exact and present 4, every address and present 3, exact but gone 2, every
        // address but gone 1.
        const int rank = covers + (listener.goneSince ? 0 : 2);
        if (rank < best) continue;
        const std::optional<SocketOwner> candidate =
            listener.ownership == Ownership::owned ? std::optional(listener.owner) : std::nullopt;
        if (rank > best) {
            best = rank;
            owner = candidate;
            // A better rank discards the doubt left by lower ones; an unknown owner at the best
            // rank still leaves the answer open.
            ambiguous = !candidate;
        } else if (candidate != owner) {
            ambiguous = true;
        }
    }
    covered = best > 0;
    if (ambiguous) return std::nullopt;
    return owner;
}

}  // namespace quorvel::sockdiag
