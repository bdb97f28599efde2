#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/EventLoop.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/Wire.h"

namespace quorvel::xpc {

/// How long a frame may take from its first byte to its last. A local peer writes even a frame
/// at the size cap in milliseconds, so only a stalled or hostile peer is still sending after
/// this; closing it then bounds how long it holds a slot and buffered bytes.
inline constexpr dispatch::Seconds kFrameDeadline = 5.0;

/// The bytes of unfinished incoming frames that a set of connections (one user's, or one
/// listener's) may hold together, so that a few peers cannot fill the daemon's memory between
/// them. A budget within a larger one (`within`) takes from both. Loop thread only.
class InboundBudget {
public:
    explicit InboundBudget(std::size_t limit, std::shared_ptr<InboundBudget> within = nullptr)
        : limit_(limit), within_(std::move(within)) {}
    /// Changes one connection's share from `held` to `wanted` bytes. Returns false, leaving the
    /// share as it was, when that would take all shares together over the limit (here or in the
    /// budget this one lies within).
    bool resize(std::size_t& held, std::size_t wanted) {
        if (wanted > held && wanted - held > limit_ - used_) return false;
        if (within_) {
            std::size_t outer = held;
            if (!within_->resize(outer, wanted)) return false;
        }
        used_ = used_ - held + wanted;
        held = wanted;
        return true;
    }

private:
    std::size_t limit_;
    std::shared_ptr<InboundBudget> within_;
    std::size_t used_ = 0;
};

struct ConnectionOptions {
    /// Bytes that may wait to be written. Beyond it one-way calls are dropped, calls fail at once,
    /// and a reply that does not fit closes the connection (its peer has stopped reading).
    std::size_t maxOutboundBytes = 1u << 20;
    /// A frame still incomplete this long after its first byte arrived closes the connection.
    dispatch::Seconds frameDeadline = kFrameDeadline;
    /// Shared with other connections; a read that would take them over its limit closes this
    /// connection. None: only the frame size cap applies.
    std::shared_ptr<InboundBudget> inboundBudget = nullptr;
    /// Told why, each time the connection cuts its peer off for what it sent or left unread (a
    /// bad or oversized message, a message left unfinished, replies not read), just before it
    /// closes. Runs on the loop's thread.
    std::function<void(const std::string& why)> onRefusal = nullptr;
};

/// A connection over a Unix stream socket. All socket work and every handler run on the thread of
/// `loop`; sending works from any thread.
///
/// Made with `accepted`, it is the daemon's side of a socket the listener accepted: any close of
/// it invalidates it. Made with `client`, it is the application's side: it connects on the first
/// send and accepts the server only when `serverCheck` passes (else, and when connecting fails, it
/// is invalidated). Losing an established connection interrupts it; the next send connects again.
class SocketConnection final : public Connection, public std::enable_shared_from_this<SocketConnection> {
public:
    static std::shared_ptr<SocketConnection> accepted(dispatch::EventLoop& loop, int fd, ConnectionOptions options = {},
                                                      std::function<void()> onClosed = {});
    static std::shared_ptr<SocketConnection> client(dispatch::EventLoop& loop, std::string socketPath,
                                                    PeerCheck serverCheck, ConnectionOptions options = {});
    ~SocketConnection() override;

    void setExportedHandler(CallHandler handler) override;
    void setInvalidationHandler(std::function<void()> handler) override;
    void setInterruptionHandler(std::function<void()> handler) override;
    void resume() override;
    void invalidate() override;
    void send(const std::string& call, Json args, ReplyHandler reply, ErrorHandler error) override;
    /// Known on the daemon's side: the credentials of the process that connected.
    std::optional<std::uint32_t> peerUid() const override { return peerUid_; }

    // Loop thread only.
    /// When the peer last sent a byte, or connected.
    dispatch::Seconds lastReceived() const { return lastReceived_; }
    /// Whether the peer is part-way through a frame.
    bool midFrame() const { return decoder_.midFrame(); }
    /// Closes the connection now, as a lost one.
    void close(const std::string& reason) { lose(reason); }

private:
    struct Pending {
        ReplyHandler reply;
        ErrorHandler error;
    };
    enum class Mode { accepted, client };

    SocketConnection(dispatch::EventLoop& loop, Mode mode, ConnectionOptions options);

    // Loop thread only.
    void start();
    void pump();
    bool connectToServer(std::string& error);
    void watchSocket();
    void flush();
    void onEvents(short revents);
    bool readAvailable();
    void handleMessage(wire::Message message);
    void watchFrameDeadline();
    void checkFrameDeadline();
    void dropInput();
    /// Closes the connection for something the peer did, saying why.
    void refuse(const std::string& why);
    void lose(const std::string& reason);
    void finish(const std::string& reason);
    void failPending(std::map<std::uint64_t, Pending> pending, const std::string& reason);

    // Any thread.
    void schedulePump();
    void postError(ErrorHandler error, std::string reason);
    void sendReply(std::uint64_t id, std::uint64_t generation, Json result);
    bool enqueueLocked(const std::string& frame);

    dispatch::EventLoop& loop_;
    const Mode mode_;
    const ConnectionOptions options_;
    std::string socketPath_;
    PeerCheck serverCheck_;
    std::function<void()> onClosed_;
    std::optional<std::uint32_t> peerUid_;

    CallHandler exported_;
    std::function<void()> invalidationHandler_;
    std::function<void()> interruptionHandler_;

    // Loop thread only.
    int fd_ = -1;
    dispatch::EventLoop::WatchId watch_ = 0;
    bool watchingOutput_ = false;
    wire::FrameDecoder decoder_;
    std::size_t budgetHeld_ = 0;
    dispatch::Seconds lastReceived_ = 0;
    dispatch::Seconds frameStarted_ = 0;  // of the frame in progress, while `decoder_.midFrame()`
    bool deadlineWatched_ = false;

    std::mutex mutex_;
    bool resumed_ = false;
    bool invalidated_ = false;
    bool finished_ = false;
    bool pumpScheduled_ = false;
    bool overflowed_ = false;
    std::uint64_t generation_ = 0;  // counts the sockets this object has had
    std::string out_;
    std::size_t outOffset_ = 0;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t nextId_ = 1;
};

}  // namespace quorvel::xpc
