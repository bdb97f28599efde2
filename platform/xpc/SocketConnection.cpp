/*
 * Carries framed calls and replies over a Unix stream socket, for either end of it. Frames from
 * any thread are appended to `out_` under `mutex_`, and one scheduled `pump` on the loop's thread
 * connects a client if need be and writes them. Incoming bytes pass through `decoder_` to
 * `handleMessage`, which runs the exported handler or the pending call a reply belongs to. `lose`
 * ends one socket, after which a client may connect again; `finish` ends the connection for good.
 * The handlers are stored without a lock, so they belong in place before `resume`.
 */
#include "platform/xpc/SocketConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/FreedMemory.h"
#include "shared/StrictJson.h"

namespace quorvel::xpc {

namespace {

// With `kReadsPerRound` this bounds what one wake-up takes from a peer: 16 reads of 64 KiB, 1 MiB
// in all.
constexpr std::size_t kReadChunk = 64 * 1024;
// Input this large, once decoded and let go of, leaves the allocator holding far more than a
// connection needs: its memory is handed back (see returnFreedMemory).
constexpr std::size_t kLargeInputBytes = 1 << 20;
// Reads per wake-up, so one busy peer cannot starve the others on the loop.
constexpr int kReadsPerRound = 16;

// Reads errno, so it has to run before `::close` or any other call that may change it.
std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

SocketConnection::SocketConnection(dispatch::EventLoop& loop, Mode mode, ConnectionOptions options)
    : loop_(loop), mode_(mode), options_(options) {}

// Takes over `fd`, which is closed with the connection. Nothing is read from it until `resume` has
// led to `start`.
std::shared_ptr<SocketConnection> SocketConnection::accepted(dispatch::EventLoop& loop, int fd,
                                                             ConnectionOptions options, std::function<void()> onClosed) {
    std::shared_ptr<SocketConnection> connection(new SocketConnection(loop, Mode::accepted, options));
    connection->fd_ = fd;
    // An accepted connection has just this one socket; a client starts at 0 and counts up with
    // each connect.
    connection->generation_ = 1;
    connection->onClosed_ = std::move(onClosed);
    connection->lastReceived_ = loop.clock().monotonicNow();
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials) {
        connection->peerUid_ = credentials.uid;
    }
    return connection;
}

std::shared_ptr<SocketConnection> SocketConnection::client(dispatch::EventLoop& loop, std::string socketPath,
                                                           PeerCheck serverCheck, ConnectionOptions options) {
    std::shared_ptr<SocketConnection> connection(new SocketConnection(loop, Mode::client, options));
    connection->socketPath_ = std::move(socketPath);
    connection->serverCheck_ = std::move(serverCheck);
    return connection;
}

SocketConnection::~SocketConnection() {
    // Only reached once no watch holds this object, so the loop needs no word of it.
    if (fd_ >= 0) ::close(fd_);
}

void SocketConnection::setExportedHandler(CallHandler handler) { exported_ = std::move(handler); }
void SocketConnection::setInvalidationHandler(std::function<void()> handler) {
    invalidationHandler_ = std::move(handler);
}
void SocketConnection::setInterruptionHandler(std::function<void()> handler) {
    interruptionHandler_ = std::move(handler);
}

void SocketConnection::resume() {
    {
        std::lock_guard lock(mutex_);
        if (resumed_ || invalidated_) return;
        resumed_ = true;
    }
    loop_.async([self = shared_from_this()] { self->start(); });
}

// The flag is set at once, so later sends on any thread are refused, while the socket and handlers
// are dealt with on the loop's thread. `finish` has a flag of its own, `finished_`, or it would
// take this early mark for work already done.
void SocketConnection::invalidate() {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        invalidated_ = true;
    }
    loop_.async([self = shared_from_this()] { self->finish("connection invalidated"); });
}

// The caller holds `mutex_`. With the default limit of 1,048,576 bytes, a frame of 50,000 is
// refused while 1,000,000 wait (1,050,000 together) and accepted once the queue is empty.
bool SocketConnection::enqueueLocked(const std::string& frame) {
    const std::size_t buffered = out_.size() - outOffset_;
    // A single frame always fits an empty queue, however large the policy it carries.
    if (buffered > 0 && buffered + frame.size() > options_.maxOutboundBytes) return false;
    out_ += frame;
    return true;
}

// Many sends share one waiting pump. `pump` clears the flag before it looks at the queue, so a
// frame added after that look schedules another.
void SocketConnection::schedulePump() {
    {
        std::lock_guard lock(mutex_);
        if (pumpScheduled_) return;
        pumpScheduled_ = true;
    }
    loop_.async([self = shared_from_this()] { self->pump(); });
}

// Posted even when `send` was called on the loop's thread, so an error handler does not run inside
// the `send` that failed.
void SocketConnection::postError(ErrorHandler error, std::string reason) {
    if (!error) return;
    loop_.async([error = std::move(error), reason = std::move(reason)] { error(reason); });
}

// Only a call that wants a reply gets an id. Ids and queue places are taken under separate locks,
// so frames of two threads may leave out of id order; replies are matched by id alone.
void SocketConnection::send(const std::string& call, Json args, ReplyHandler reply, ErrorHandler error) {
    std::optional<std::uint64_t> id;
    if (reply) {
        std::lock_guard lock(mutex_);
        id = nextId_++;
    }
    const std::string frame = wire::encodeFrame(wire::callMessage(call, id, args));
    std::string refusal;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) {
            refusal = "connection invalidated";
        } else if (frame.size() - 4 > wire::kMaxFrameBytes) {
            refusal = "message too large";
        } else if (!enqueueLocked(frame)) {
            refusal = "outbound queue full";
        } else if (reply) {
            // Entered under the same lock that queued the frame: `flush` needs that lock to write,
            // so the reply cannot arrive before its entry exists.
            pending_.emplace(*id, Pending{std::move(reply), std::move(error)});
        }
    }
    if (!refusal.empty()) {
        // One-way reports are lossy by design; only a call learns of the refusal.
        if (reply) postError(std::move(error), refusal);
        return;
    }
    schedulePump();
}

// Runs on whichever thread the call's handler answers from. A call read on socket 1 and answered
// after a reconnect made socket 2 has its reply dropped, as the new socket's peer never sent that
// call. Overflow is only marked here, because closing is the loop thread's work; the scheduled
// `pump` does it.
void SocketConnection::sendReply(std::uint64_t id, std::uint64_t generation, Json result) {
    const std::string frame = wire::encodeFrame(wire::replyMessage(id, result));
    {
        std::lock_guard lock(mutex_);
        if (invalidated_ || generation != generation_) return;
        // A peer that keeps calling without reading its replies is cut off rather than left
        // waiting for a reply that was dropped.
        if (frame.size() - 4 > wire::kMaxFrameBytes || !enqueueLocked(frame)) overflowed_ = true;
    }
    schedulePump();
}

// The first watch of an accepted socket starts here, so no call is read before `resume`. The pump
// then writes whatever was queued earlier.
void SocketConnection::start() {
    if (mode_ == Mode::accepted && fd_ >= 0) watchSocket();
    pump();
}

void SocketConnection::pump() {
    bool overflowed;
    bool hasOutput;
    {
        std::lock_guard lock(mutex_);
        pumpScheduled_ = false;
        // Before `resume` the frames stay queued, and the pump in `start` picks them up.
        if (invalidated_ || !resumed_) return;
        overflowed = overflowed_;
        hasOutput = outOffset_ < out_.size();
    }
    if (overflowed) return refuse("it did not read its replies");
    if (fd_ < 0) {
        if (mode_ == Mode::accepted || !hasOutput) return;
        std::string error;
        // A failed connect or server check is final, unlike the loss of an established socket,
        // which goes through `lose` and leaves a client usable.
        if (!connectToServer(error)) return finish(error);
    }
    flush();
}

bool SocketConnection::connectToServer(std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the cleared `address` supplies: Linux
    // has 108 bytes here, so 107 characters fit and 108 do not.
    if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) {
        error = "socket path unusable";
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = systemError("socket");
        return false;
    }
    // A Unix socket connects at once or not at all (EAGAIN when the backlog is full).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = systemError("connect");
        ::close(fd);
        return false;
    }
    if (serverCheck_) {
        // Runs before the socket is adopted and before any queued frame is written, so a server
        // that fails it receives nothing.
        if (auto reason = serverCheck_(fd)) {
            error = "server refused: " + *reason;
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    watchSocket();
    return true;
}

// The watch holds a strong reference, so an open connection lives on without other owners until
// `lose` or `finish` removes the watch.
void SocketConnection::watchSocket() {
    watch_ = loop_.watch(fd_, POLLIN, [self = shared_from_this()](short revents) { self->onEvents(revents); });
    watchingOutput_ = false;
}

void SocketConnection::flush() {
    if (fd_ < 0) return;
    std::string failure;
    bool more;
    {
        // Held during the writes because another thread's `send` may append to `out_` and move its
        // bytes. The socket calls do not block, so the wait for that thread is short.
        std::lock_guard lock(mutex_);
        while (outOffset_ < out_.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
            // would by default end the process.
            const ssize_t n = ::send(fd_, out_.data() + outOffset_, out_.size() - outOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                outOffset_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                failure = systemError("send");
                break;
            }
        }
        if (outOffset_ == out_.size()) {
            out_.clear();
            outOffset_ = 0;
        } else if (outOffset_ > out_.size() / 2) {
            // Moving the rest forward only once over half is written keeps the copying below the
            // bytes sent: of 1000 bytes, 400 written just advance the offset, while 600 written
            // are erased and 400 moved.
            out_.erase(0, outOffset_);
            outOffset_ = 0;
        }
        more = outOffset_ < out_.size();
    }
    // Left until the lock is released, since `lose` takes `mutex_` itself.
    if (!failure.empty()) return lose(failure);
    // POLLOUT is asked for only while bytes are left over; an idle socket is nearly always
    // writable and would keep waking the loop.
    if (more != watchingOutput_) {
        loop_.setEvents(watch_, more ? POLLIN | POLLOUT : POLLIN);
        watchingOutput_ = more;
    }
}

void SocketConnection::onEvents(short revents) {
    if (fd_ < 0) return;
    // Input comes before a hang-up, so that what the peer wrote just before closing is still read;
    // `recv` then reports the end by returning 0.
    if (revents & POLLIN) {
        if (!readAvailable()) return;
    } else if (revents & (POLLHUP | POLLERR)) {
        return lose("connection closed");
    }
    if (revents & POLLOUT) flush();
}

// Returns false once the socket is gone, so the caller must not go on to `flush`; true means it
// was drained or the round's reads are used up.
bool SocketConnection::readAvailable() {
    char buffer[kReadChunk];
    for (int i = 0; i < kReadsPerRound; ++i) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            const dispatch::Seconds now = loop_.clock().monotonicNow();
            lastReceived_ = now;
            // Whether the bytes left waiting after this read belong to a frame that began in it.
            bool frameBegan = !decoder_.midFrame();
            std::size_t handled = 0;
            try {
                decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
                while (auto body = decoder_.next()) {
                    frameBegan = true;
                    handled += body->size();
                    wire::Message message = wire::parseMessage(*body);
                    // Its bytes are not needed while the call runs: a large frame's room goes back.
                    decoder_.release();
                    handleMessage(std::move(message));
                    // The handler may have closed the connection, and frames behind this one are
                    // then not delivered.
                    if (fd_ < 0) break;
                }
            } catch (const json::DecodeError& e) {
                refuse(std::string("it sent a bad message: ") + e.what());
            }
            if (handled >= kLargeInputBytes) process::returnFreedMemory();
            if (fd_ < 0) return false;
            // A frame carried over from an earlier read keeps its start time, so sending it in
            // trickles gains no time: begun at 10.0 s with the default 5 s, it is due at 15.0 s
            // even if bytes came at 14.0 s.
            if (decoder_.midFrame() && frameBegan) {
                frameStarted_ = now;
                watchFrameDeadline();
            }
            if (options_.inboundBudget && !options_.inboundBudget->resize(budgetHeld_, decoder_.buffered())) {
                refuse("its unfinished messages passed the limit on buffered input");
                return false;
            }
            continue;
        }
        if (n == 0) {
            lose(decoder_.midFrame() ? "closed by peer within a message" : "closed by peer");
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        lose(systemError("recv"));
        return false;
    }
    return true;
}

void SocketConnection::watchFrameDeadline() {
    // One check waits per connection however many frames start: it judges the frame in progress
    // when it runs and waits again for a later one.
    if (deadlineWatched_) return;
    deadlineWatched_ = true;
    const dispatch::Seconds delay = frameStarted_ + options_.frameDeadline - loop_.clock().monotonicNow();
    // Held weakly, so a waiting check does not keep a closed connection alive.
    loop_.asyncAfter(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkFrameDeadline();
    });
}

// Say the check was set for a frame begun at 10.0 s, which completed, and another began at 13.0 s.
// At 15.0 s the due time is 18.0 s, so it waits 3 s more. With no frame in progress it ends, and
// the next unfinished one starts a new check.
void SocketConnection::checkFrameDeadline() {
    deadlineWatched_ = false;
    if (fd_ < 0 || !decoder_.midFrame()) return;
    if (loop_.clock().monotonicNow() >= frameStarted_ + options_.frameDeadline) {
        return refuse("it did not finish a message in time");
    }
    watchFrameDeadline();
}

// A fresh decoder keeps half a frame of the old socket from being joined to bytes of the next.
// Giving back the share cannot fail, since `resize` only refuses growth.
void SocketConnection::dropInput() {
    const bool large = decoder_.buffered() >= kLargeInputBytes;
    decoder_ = wire::FrameDecoder();
    if (options_.inboundBudget) options_.inboundBudget->resize(budgetHeld_, 0);
    if (large) process::returnFreedMemory();
}

// A `DecodeError` thrown here, also one from a handler, reaches `readAvailable`, which cuts the
// peer off.
void SocketConnection::handleMessage(wire::Message message) {
    if (message.kind == wire::Message::Kind::call) {
        if (!exported_) throw json::DecodeError("no calls accepted");
        // Stays empty for a one-way call, so the exported handler must test it before calling it.
        std::function<void(Json)> reply;
        if (message.id) {
            std::uint64_t generation;
            {
                std::lock_guard lock(mutex_);
                generation = generation_;
            }
            reply = [weak = weak_from_this(), id = *message.id, generation](Json result) {
                if (auto self = weak.lock()) self->sendReply(id, generation, std::move(result));
            };
        }
        exported_(message.call, message.args, std::move(reply));
        return;
    }
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(message.replyTo);
        if (it == pending_.end()) return;  // a reply nobody waits for is ignored
        // Taken out under the lock but run outside it, so the reply handler may call `send`. A
        // second reply with the same id finds no entry.
        pending = std::move(it->second);
        pending_.erase(it);
    }
    try {
        pending.reply(message.result);
    } catch (const json::DecodeError& e) {
        // The entry has already left `pending_`, so the `lose` that follows the rethrow does not
        // report this call a second time.
        if (pending.error) pending.error(e.what());
        throw;
    }
}

void SocketConnection::failPending(std::map<std::uint64_t, Pending> pending, const std::string& reason) {
    for (auto& [id, call] : pending) {
        if (call.error) call.error(reason);
    }
}

void SocketConnection::refuse(const std::string& why) {
    if (options_.onRefusal) options_.onRefusal(why);
    lose(why);
}

// The watch goes before the descriptor, whose number the kernel may soon give to another file.
void SocketConnection::lose(const std::string& reason) {
    if (watch_) loop_.unwatch(watch_);
    watch_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    dropInput();
    watchingOutput_ = false;
    if (mode_ == Mode::accepted) return finish(reason);

    std::map<std::uint64_t, Pending> pending;
    bool invalidated;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
        // The rest of a half-written frame would mean nothing on a new socket, so the queue starts
        // empty. This comes before the handlers run, since they may send again and those frames
        // must stay.
        out_.clear();
        outOffset_ = 0;
        overflowed_ = false;
        invalidated = invalidated_;
    }
    failPending(std::move(pending), reason);
    if (!invalidated && interruptionHandler_) interruptionHandler_();
}

// Reached from `invalidate`, a failed connect and the loss of an accepted socket; `finished_` lets
// only the first through. Pending calls get their errors before the invalidation handler runs, and
// `onClosed` comes last.
void SocketConnection::finish(const std::string& reason) {
    std::map<std::uint64_t, Pending> pending;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        invalidated_ = true;
        pending.swap(pending_);
        out_.clear();
        outOffset_ = 0;
    }
    if (watch_) loop_.unwatch(watch_);
    watch_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    dropInput();
    failPending(std::move(pending), reason);
    // Handlers are released once run: they may hold the objects that own this connection.
    auto invalidation = std::move(invalidationHandler_);
    auto onClosed = std::move(onClosed_);
    exported_ = nullptr;
    interruptionHandler_ = nullptr;
    if (invalidation) invalidation();
    if (onClosed) onClosed();
}

}  // namespace quorvel::xpc
