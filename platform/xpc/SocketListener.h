#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/EventLoop.h"
#include "platform/log/Logger.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"

namespace quorvel::xpc {

struct ListenerOptions {
    std::string socketPath;
    /// Decides on each peer before a byte is read from it; empty accepts everyone.
    PeerCheck peerCheck;
    /// Connections open at once; more are refused.
    std::size_t maxConnections = 16;
    ConnectionOptions connection;
    /// Sets who may open the socket file once it is bound (`restrictSocketTo`); the error text if
    /// that fails. Empty lets every user connect (mode 0666) and the peer check decide alone.
    std::function<std::optional<std::string>(const std::string& path)> grantAccess;
};

/// Listens on a Unix socket path (any stale socket there is replaced; the file is removed again
/// when the listener is invalidated). Each peer is checked before anything is read from it;
/// refused peers are closed without a word and logged at most once a second. Accepted ones are
/// handed to the delegate on the loop's thread.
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
