#include "platform/xpc/SocketListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "platform/log/LimitedLine.h"

namespace quorvel::xpc {

namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

struct SocketListener::State : std::enable_shared_from_this<State> {
    dispatch::EventLoop& loop;
    ListenerOptions options;
    ListenerDelegate* delegate;
    log::Logger& logger;

    std::atomic<bool> invalidated{false};
    std::atomic<std::thread::id> loopThread{};
    // Loop thread only, once listening.
    int fd = -1;
    // The socket file this listener made: only that one is removed at the end, never a newer
    // listener's at the same path.
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    dispatch::EventLoop::WatchId watch = 0;
    // The open connections, oldest first.
    std::map<std::uint64_t, std::weak_ptr<SocketConnection>> connections;
    std::uint64_t nextConnection = 0;
    std::shared_ptr<InboundBudget> budget;
    // What a flood of peers could repeat without end; each kind apart, so one flood hides no other.
    log::LimitedLine refusedPeers;
    log::LimitedLine replacements;
    log::LimitedLine cutOff;

    State(dispatch::EventLoop& l, ListenerOptions o, ListenerDelegate& d, log::Logger& g)
        : loop(l), options(std::move(o)), delegate(&d), logger(g),
          budget(std::make_shared<InboundBudget>(options.maxBufferedInboundBytes)),
          refusedPeers(g, l, log::Level::error, "more refused"),
          replacements(g, l, log::Level::info, "more closed"),
          cutOff(g, l, log::Level::error, "more closed") {
        options.connection.inboundBudget = budget;
    }

    void refuse(int peer, const std::string& reason) {
        refusedPeers.write("Quorvel refused a connection: " + reason);
        ::close(peer);
    }

    // With every slot taken: closes the connection silent longest, one between frames before
    // one part-way through a frame. Returns whether a slot is free now.
    bool makeRoom() {
        std::shared_ptr<SocketConnection> idlest;
        std::pair<bool, dispatch::Seconds> idlestKey;
        for (auto it = connections.begin(); it != connections.end();) {
            auto connection = it->second.lock();
            if (!connection) {
                it = connections.erase(it);
                continue;
            }
            const std::pair key{connection->midFrame(), connection->lastReceived()};
            if (!idlest || key < idlestKey) {
                idlest = connection;
                idlestKey = key;
            }
            ++it;
        }
        if (connections.size() < options.maxConnections) return true;
        if (!idlest) return false;
        idlest->close("replaced by a newer connection");
        replacements.write("Quorvel closed the connection idle longest to make room for a new one");
        return connections.size() < options.maxConnections;
    }

    void acceptAll() {
        while (!invalidated && fd >= 0) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) logger.error(systemError("Quorvel accept failed"));
                return;
            }
            if (options.peerCheck) {
                if (auto reason = options.peerCheck(peer)) {
                    refuse(peer, *reason);
                    continue;
                }
            }
            // Only a peer that passed the check may make room, so an unknown one never closes
            // the application's connection.
            if (connections.size() >= options.maxConnections && !makeRoom()) {
                refuse(peer, "too many connections");
                continue;
            }
            const std::uint64_t id = nextConnection++;
            auto connection = SocketConnection::accepted(loop, peer, options.connection, [weak = weak_from_this(), id] {
                if (auto self = weak.lock()) self->connections.erase(id);
            });
            connections.emplace(id, connection);
            if (!delegate->shouldAcceptNewConnection(connection)) connection->invalidate();
        }
    }

    void close() {
        if (watch) loop.unwatch(watch);
        watch = 0;
        if (fd >= 0) {
            ::close(fd);
            struct stat st {};
            if (::lstat(options.socketPath.c_str(), &st) == 0 && st.st_dev == fileDevice && st.st_ino == fileInode) {
                ::unlink(options.socketPath.c_str());
            }
        }
        fd = -1;
    }
};

SocketListener::SocketListener(dispatch::EventLoop& loop, ListenerOptions options, ListenerDelegate& delegate,
                               log::Logger& logger)
    : state_(std::make_shared<State>(loop, std::move(options), delegate, logger)) {
    // A connection may outlive its listener; what it refuses then goes unlogged.
    state_->options.connection.onRefusal = [weak = std::weak_ptr<State>(state_)](const std::string& why) {
        if (auto state = weak.lock()) state->cutOff.write("Quorvel closed a connection: " + why);
    };
}

SocketListener::~SocketListener() { invalidate(); }

std::optional<std::string> SocketListener::resume() {
    auto& s = *state_;
    if (s.invalidated || s.fd >= 0) return "listener cannot be resumed again";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = s.options.socketPath;
    if (path.empty() || path.size() >= sizeof address.sun_path) return "socket path unusable: " + path;
    std::memcpy(address.sun_path, path.data(), path.size());

    // A socket left by an earlier run is replaced; anything else at the path is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return systemError("socket");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        auto error = systemError("bind " + path);
        ::close(fd);
        return error;
    }
    std::optional<std::string> error;
    if (s.options.grantAccess) error = s.options.grantAccess(path);
    else if (::chmod(path.c_str(), 0666) != 0) error = systemError("chmod " + path);
    if (!error && ::listen(fd, 64) != 0) error = systemError("listen " + path);
    if (error) {
        ::close(fd);
        ::unlink(path.c_str());
        return error;
    }
    if (::lstat(path.c_str(), &st) == 0) {
        s.fileDevice = st.st_dev;
        s.fileInode = st.st_ino;
    }
    s.fd = fd;
    s.loop.async([state = state_] {
        state->loopThread = std::this_thread::get_id();
        if (state->invalidated || state->fd < 0) return;
        state->watch = state->loop.watch(state->fd, POLLIN, [weak = state->weak_from_this()](short) {
            if (auto self = weak.lock()) self->acceptAll();
        });
    });
    return std::nullopt;
}

void SocketListener::invalidate() {
    if (state_->invalidated.exchange(true)) return;
    // On the loop's own thread the socket goes at once, so a daemon that stops its loop right
    // after leaves no socket file behind.
    if (state_->loopThread.load() == std::this_thread::get_id()) return state_->close();
    state_->loop.async([state = state_] { state->close(); });
}

ListenerFactory SocketListener::factory(dispatch::EventLoop& loop, ListenerOptions options, log::Logger& logger) {
    return [&loop, options = std::move(options), &logger](ListenerDelegate& delegate) -> std::unique_ptr<Listener> {
        return std::make_unique<SocketListener>(loop, options, delegate, logger);
    };
}

}  // namespace quorvel::xpc
