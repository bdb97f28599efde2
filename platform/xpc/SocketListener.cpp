#include "platform/xpc/SocketListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvel::xpc {

namespace {

constexpr dispatch::Seconds kRefusalLogInterval = 1.0;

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
    std::size_t open = 0;
    dispatch::Seconds lastRefusalLog = -1e9;
    std::size_t suppressedRefusals = 0;

    State(dispatch::EventLoop& l, ListenerOptions o, ListenerDelegate& d, log::Logger& g)
        : loop(l), options(std::move(o)), delegate(&d), logger(g) {}

    void refuse(int peer, const std::string& reason) {
        logRefusal(reason);
        ::close(peer);
    }

    void logRefusal(const std::string& reason) {
        const dispatch::Seconds now = loop.clock().monotonicNow();
        if (now - lastRefusalLog < kRefusalLogInterval) {
            ++suppressedRefusals;
            return;
        }
        std::string line = "Quorvel refused a connection: " + reason;
        if (suppressedRefusals > 0) line += " (" + std::to_string(suppressedRefusals) + " more refused)";
        logger.error(line);
        lastRefusalLog = now;
        suppressedRefusals = 0;
    }

    void acceptAll() {
        while (!invalidated && fd >= 0) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) logger.error(systemError("Quorvel accept failed"));
                return;
            }
            if (open >= options.maxConnections) {
                refuse(peer, "too many connections");
                continue;
            }
            if (options.peerCheck) {
                if (auto reason = options.peerCheck(peer)) {
                    refuse(peer, *reason);
                    continue;
                }
            }
            ++open;
            auto connection = SocketConnection::accepted(loop, peer, options.connection,
                                                         [weak = weak_from_this()] {
                                                             if (auto self = weak.lock()) --self->open;
                                                         });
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
    : state_(std::make_shared<State>(loop, std::move(options), delegate, logger)) {}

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
