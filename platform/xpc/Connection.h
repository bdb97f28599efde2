#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

/// A two-way message connection between the application and the filter daemon, in the manner of
/// an XPC connection: calls in either direction, replies routed back to their caller, and handlers
/// for a connection that ended for good (invalidation) or was lost and may come back
/// (interruption).
namespace quorvel::xpc {

using Json = nlohmann::json;

/// Handles one incoming call. `reply` is empty for a one-way call; when set it may be called from
/// any thread, at most once. Throwing `json::DecodeError` (unknown call, bad arguments) is a
/// protocol violation that closes the connection.
using CallHandler = std::function<void(const std::string& call, const Json& args, std::function<void(Json)> reply)>;
/// Gets the result of a call. May throw `json::DecodeError` for a result of the wrong type: the
/// call's error handler then runs in its place and the connection is closed.
using ReplyHandler = std::function<void(const Json& result)>;
using ErrorHandler = std::function<void(const std::string& error)>;

class Connection {
public:
    virtual ~Connection() = default;

    // Set these before `resume()`.
    virtual void setExportedHandler(CallHandler handler) = 0;
    /// Runs once when the connection has ended for good; nothing is delivered afterwards.
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    /// Runs each time an established connection is lost while the object stays usable.
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;

    virtual void resume() = 0;
    /// Ends the connection: pending calls get their error handlers, then the invalidation handler
    /// runs. Safe from any thread, also more than once.
    virtual void invalidate() = 0;

    /// Sends `call` with `args` (an object, or null for none). With a reply handler exactly one of
    /// the two handlers runs, once; without, the call is one-way and lossy: it is dropped when the
    /// peer does not keep up. Safe from any thread; frames never interleave.
    virtual void send(const std::string& call, Json args, ReplyHandler reply, ErrorHandler error) = 0;

    /// The user the peer ran as when it connected, as the kernel told it; none when unknown.
    virtual std::optional<std::uint32_t> peerUid() const { return std::nullopt; }
};

/// Decides on each connection that passed the listener's peer check.
class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    /// Configures and resumes `connection` and returns true, or returns false to refuse it.
    virtual bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) = 0;
};

/// Accepts connections under the service name.
class Listener {
public:
    virtual ~Listener() = default;
    /// Starts listening; the error text when that is impossible.
    virtual std::optional<std::string> resume() = 0;
    /// Stops accepting; connections already accepted stay. Safe from any thread.
    virtual void invalidate() = 0;
};

/// Makes the listener for a delegate; the filter makes a new one each time it starts.
using ListenerFactory = std::function<std::unique_ptr<Listener>(ListenerDelegate& delegate)>;

}  // namespace quorvel::xpc
