#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/EventLoop.h"
#include "platform/log/Logger.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"

namespace quorvel::xpc {

/// The bytes of unfinished incoming frames all of a listener's connections may hold together.
/// Room for two frames at the size cap, headers included (about 32 MiB): the largest frame a peer
/// may send (a policy push at the protocol's cap) always fits beside another peer's unfinished
/// one, while sixteen connections no longer reach the 256 MiB that their frame caps alone allowed.
inline constexpr std::size_t kMaxBufferedInboundBytes = 2 * (std::size_t{wire::kMaxFrameBytes} + 4);

struct ListenerOptions {
    std::string socketPath;
    /// Decides on each peer before a byte is read from it; empty accepts everyone.
    PeerCheck peerCheck;
    /// Connections open at once. When all are taken, a new peer that passed the check takes the
    /// place of the one silent longest, so no set of peers can shut the application out. One
    /// part-way through a frame gives way only when all are (peers that trickle a byte now and
    /// then to stay inside the frame deadline would otherwise hold every place): the
    /// application's own push, being sent right now, is never the one silent longest.
    std::size_t maxConnections = 16;
    ConnectionOptions connection;
    /// See kMaxBufferedInboundBytes.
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
