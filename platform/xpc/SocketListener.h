#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/EventLoop.h"
#include "platform/log/Logger.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"

namespace quorvel::xpc {

/// The bytes of unfinished incoming frames one user's connections may hold together: room for two
/// frames at the size cap, headers included (about 32 MiB), so the largest frame the user's
/// application may send (a policy push at the protocol's cap) fits beside an unfinished one of
/// another of that user's programs.
inline constexpr std::size_t kMaxBufferedInboundBytesPerUser = 2 * (std::size_t{wire::kMaxFrameBytes} + 4);
/// The same for all connections together (about 48 MiB): one user alone never fills it, so the
/// largest frame of any other user still fits beside everything one user holds.
inline constexpr std::size_t kMaxBufferedInboundBytes = 3 * (std::size_t{wire::kMaxFrameBytes} + 4);

struct ListenerOptions {
    std::string socketPath;
    /// Decides on each peer before a byte is read from it; empty accepts everyone.
    PeerCheck peerCheck;
    /// The user a uid counts for: every uid a person controls (subordinate uids too) should map to
    /// one user, so that the caps below hold for the person and not for each of their uids. Called
    /// on the loop's thread; the identity when unset.
    std::function<std::uint32_t(std::uint32_t uid)> userOf;
    /// Connections one user may hold at once. A user's application needs one, `quorvel-nettop`
    /// another, and a restarted application may overlap its old one briefly. When a user's are all
    /// taken, that user's new peer takes the place of the user's own connection silent longest.
    std::size_t maxConnectionsPerUser = 8;
    /// Connections of all users together: four users at their cap. When all are taken, a new peer
    /// takes the place of the connection silent longest of the user holding the most (its own
    /// user's where that holds as many as anyone), so no set of other users keeps anyone's
    /// application out, and a connection that is its user's only one gives way only when every
    /// user holds just one. A connection part-way through a frame gives way only when every one
    /// that could is too (peers that trickle a byte now and then to stay inside the frame deadline
    /// would otherwise hold every place): the application's own push, being sent right now, is
    /// never the one silent longest. Only a peer that passed the check takes a place.
    std::size_t maxConnections = 32;
    ConnectionOptions connection;
    /// See kMaxBufferedInboundBytesPerUser and kMaxBufferedInboundBytes.
    std::size_t maxBufferedInboundBytesPerUser = kMaxBufferedInboundBytesPerUser;
    std::size_t maxBufferedInboundBytes = kMaxBufferedInboundBytes;
    /// Sets who may open the socket file once it is bound (`restrictSocketTo`); the error text if
    /// that fails. Empty lets every user connect (mode 0666) and the peer check decide alone.
    std::function<std::optional<std::string>(const std::string& path)> grantAccess;
};

/// Listens on a Unix socket path (any stale socket there is replaced; the file is removed again
/// when the listener is invalidated). Each peer is checked before anything is read from it;
/// refused peers are closed without a word. Accepted ones are handed to the delegate on the
/// loop's thread; one that sends a bad message (or leaves one unfinished, or its replies unread)
/// is closed. Refused peers, connections closed for what they sent and connections closed to
/// make room are each logged with the reason, at most once a second with a count of the rest.
class SocketListener final : public Listener {
public:
    SocketListener(dispatch::EventLoop& loop, ListenerOptions options, ListenerDelegate& delegate, log::Logger& logger);
    ~SocketListener() override;

    std::optional<std::string> resume() override;
    void invalidate() override;

    /// A factory for the filter, binding everything but the delegate.
    static ListenerFactory factory(dispatch::EventLoop& loop, ListenerOptions options, log::Logger& logger);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::xpc
