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
/// Twice the frame cap: the largest frame a peer may send (a policy push with long allow lists is
/// the largest real message, and a small fraction of this) always fits beside another peer's
/// unfinished one, while the sixteen connections no longer reach the 256 MiB that their frame
/// caps alone would allow.
inline constexpr std::size_t kMaxBufferedInboundBytes = 2 * std::size_t{wire::kMaxFrameBytes};

struct ListenerOptions {
    std::string socketPath;
    /// Decides on each peer before a byte is read from it; empty accepts everyone.
    PeerCheck peerCheck;
    /// Connections open at once. When all are taken, the one idle longest gives way to a new
    /// peer that passed the check, so a handful of silent peers cannot shut the application out;
    /// only while every one is inside the deadline of a frame it has started is the new peer
    /// refused, and that lasts no longer than the deadline.
    std::size_t maxConnections = 16;
    ConnectionOptions connection;
    /// See kMaxBufferedInboundBytes.
    std::size_t maxBufferedInboundBytes = kMaxBufferedInboundBytes;
};

/// Listens on a Unix socket path (any stale socket there is replaced; the file is removed again
/// when the listener is invalidated). Each peer is checked before anything is read from it;
/// refused peers are closed without a word and logged at most once a second, as are connections
/// closed to make room. Accepted ones are handed to the delegate on the loop's thread.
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
