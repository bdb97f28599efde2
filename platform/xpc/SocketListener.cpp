/*
 * Listens on a Unix socket file and turns each peer it admits into a `SocketConnection` for the
 * delegate. `resume` prepares the file on the caller's thread and then hands over to the loop,
 * where `acceptAll` takes each newcomer through the peer check, its credentials, the choice of a
 * place and its user's input budget. The working state sits in a shared `State`: posted tasks hold
 * it strongly, watches and connection callbacks weakly, so it can outlast the listener object.
 * Invalidating stops the accepting and removes the socket file, but leaves accepted connections
 * open.
 */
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
#include <vector>

#include "platform/log/LimitedLine.h"
#include "platform/xpc/ConnectionPlaces.h"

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
    // Until the first loop task stores it, this equals no running thread's id, so `invalidate`
    // takes its posted path.
    std::atomic<std::thread::id> loopThread{};
    // Loop thread only, once listening.
    int fd = -1;
    // The socket file this listener made: only that one is removed at the end, never a newer
    // listener's at the same path.
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    dispatch::EventLoop::WatchId watch = 0;
    struct Open {
        // Weak, so being listed here does not keep a connection alive.
        std::weak_ptr<SocketConnection> connection;
        uid_t uid;
    };
    // The open connections, oldest first.
    std::map<std::uint64_t, Open> connections;
    // Ids only rise, which is what makes the map's order the order of age.
    std::uint64_t nextConnection = 0;
    std::shared_ptr<InboundBudget> budget;
    // Each user's share of `budget`, while that user has connections.
    std::map<std::uint32_t, std::weak_ptr<InboundBudget>> userBudgets;
    // What a flood of peers could repeat without end; each kind apart, so one flood hides no other.
    log::LimitedLine refusedPeers;
    log::LimitedLine replacements;
    log::LimitedLine cutOff;

    State(dispatch::EventLoop& l, ListenerOptions o, ListenerDelegate& d, log::Logger& g)
        : loop(l), options(std::move(o)), delegate(&d), logger(g),
          budget(std::make_shared<InboundBudget>(options.maxBufferedInboundBytes)),
          refusedPeers(g, l, log::Level::error, "more refused"),
          replacements(g, l, log::Level::info, "more closed"),
          cutOff(g, l, log::Level::error, "more closed") {}

    // For peers that have no `SocketConnection` yet; afterwards the descriptor belongs to that
    // object.
    void refuse(int peer, const std::string& reason) {
        refusedPeers.write("Quorvel refused a connection: " + reason);
        ::close(peer);
    }

    // The connections of a user hold its budget through their options, so it expires with the last
    // of them and is swept out here. Limits apply at both levels: with 4 MiB per user and 10 MiB
    // in all, two users holding 4 MiB each leave a third only 2 MiB.
    std::shared_ptr<InboundBudget> budgetOf(std::uint32_t user) {
        std::erase_if(userBudgets, [](const auto& entry) { return entry.second.expired(); });
        if (auto shared = userBudgets[user].lock()) return shared;
        auto made = std::make_shared<InboundBudget>(options.maxBufferedInboundBytesPerUser, budget);
        userBudgets[user] = made;
        return made;
    }

    // Places and budgets are counted by this value, so uids that `options.userOf` maps to one user
    // share them.
    std::uint32_t userOf(uid_t uid) const { return options.userOf ? options.userOf(uid) : uid; }

    // Makes a place for a new connection of `uid` (see `choosePlace`), closing the connection
    // whose place it takes. Returns whether the newcomer has a place now.
    bool makeRoom(uid_t uid) {
        // `held` and `holders` are filled in step, so the index in `choice.replaced` fits both.
        // The strong references in `holders` keep the replaced connection alive through its
        // closing.
        std::vector<HeldPlace> held;
        std::vector<std::pair<std::shared_ptr<SocketConnection>, uid_t>> holders;
        for (auto it = connections.begin(); it != connections.end();) {
            auto connection = it->second.connection.lock();
            if (!connection) {
                // A connection destroyed without being closed never ran its `onClosed`, so its
                // entry is removed here and takes no place.
                it = connections.erase(it);
                continue;
            }
            held.push_back({userOf(it->second.uid), connection->midFrame(), connection->lastReceived()});
            holders.emplace_back(std::move(connection), it->second.uid);
            ++it;
        }
        const PlaceChoice choice = choosePlace(
            held, userOf(uid), {.perUser = options.maxConnectionsPerUser, .total = options.maxConnections});
        // Nobody has to go: either there is a free place, or the newcomer gets none.
        if (!choice.replaced) return choice.admitted;
        const auto& [victim, victimUid] = holders[*choice.replaced];
        if (held[*choice.replaced].user == userOf(uid)) {
            // Closing runs `onClosed` at once, which erases the entry from `connections`; this
            // must therefore stay outside the loop over that map.
            victim->close("replaced by a newer connection of the same user");
            replacements.write("Quorvel closed the connection of uid " + std::to_string(victimUid) +
                               " idle longest to make room for a new one of the same user");
        } else {
            victim->close("replaced by a connection of another user, all places being taken");
            replacements.write("Quorvel closed the connection of uid " + std::to_string(victimUid) +
                               " idle longest to make room for one of uid " + std::to_string(uid) +
                               ": all places were taken and its user held the most");
        }
        return true;
    }

    // Takes every waiting peer until `accept4` reports EAGAIN. The condition is tested again each
    // turn because the delegate may invalidate the listener, which on this thread closes `fd`
    // immediately.
    void acceptAll() {
        while (!invalidated && fd >= 0) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (peer < 0) {
                // ECONNABORTED concerns only a peer that gave up while waiting; others may be
                // queued behind it.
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
            ucred credentials{};
            socklen_t length = sizeof credentials;
            if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
                length != sizeof credentials) {
                refuse(peer, "its user is unknown");
                continue;
            }
            // Only a peer that passed the check may make room, so an unknown one never closes
            // even a connection of its own user.
            if (!makeRoom(credentials.uid)) {
                refuse(peer, "no place for a connection");
                continue;
            }
            // A copy for each connection: the limits and `onRefusal` are common to all, the budget
            // is that of the peer's user.
            ConnectionOptions connectionOptions = options.connection;
            connectionOptions.inboundBudget = budgetOf(userOf(credentials.uid));
            const std::uint64_t id = nextConnection++;
            auto connection = SocketConnection::accepted(loop, peer, connectionOptions, [weak = weak_from_this(), id] {
                if (auto self = weak.lock()) self->connections.erase(id);
            });
            // Listed before the delegate sees it, so a close from within the delegate finds the
            // entry to erase.
            connections.emplace(id, Open{connection, credentials.uid});
            // The listener does not resume the connection, so a delegate that accepts must see to
            // that. A declined one is closed by a posted task, and its `onClosed` then removes the
            // entry.
            if (!delegate->shouldAcceptNewConnection(connection)) connection->invalidate();
        }
    }

    // Loop thread only once listening. A repeated call does nothing, as `watch` and `fd` are
    // reset.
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

// Any `onRefusal` already in the options is replaced by the listener's own. The loop, delegate and
// logger are kept by reference or pointer and must outlive their use by the state.
SocketListener::SocketListener(dispatch::EventLoop& loop, ListenerOptions options, ListenerDelegate& delegate,
                               log::Logger& logger)
    : state_(std::make_shared<State>(loop, std::move(options), delegate, logger)) {
    // A connection may outlive its listener; what it refuses then goes unlogged.
    state_->options.connection.onRefusal = [weak = std::weak_ptr<State>(state_)](const std::string& why) {
        if (auto state = weak.lock()) state->cutOff.write("Quorvel closed a connection: " + why);
    };
}

SocketListener::~SocketListener() { invalidate(); }

// On failure `fd` stays -1 and a file made by `bind` is removed, so it may be tried again; after a
// success it may not.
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
    // `lstat` does not follow links, so a symbolic link to a socket is left alone too, and `bind`
    // then fails.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return systemError("socket");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        auto error = systemError("bind " + path);
        ::close(fd);
        return error;
    }
    std::optional<std::string> error;
    // Access is settled between `bind` and `listen`: until `listen` the kernel refuses connects,
    // so nobody gets in under the mode the file was created with. Connecting takes write
    // permission on the file, which 0666 gives to everyone.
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
        // `invalidate` may have come before this task ran; the socket is then left to the posted
        // `close`.
        if (state->invalidated || state->fd < 0) return;
        state->watch = state->loop.watch(state->fd, POLLIN, [weak = state->weak_from_this()](short) {
            if (auto self = weak.lock()) self->acceptAll();
        });
    });
    return std::nullopt;
}

void SocketListener::invalidate() {
    // The exchange lets one caller through, so the destructor may follow an explicit call.
    if (state_->invalidated.exchange(true)) return;
    // On the loop's own thread the socket goes at once, so a daemon that stops its loop right
    // after leaves no socket file behind.
    if (state_->loopThread.load() == std::this_thread::get_id()) return state_->close();
    // The task owns the state, which therefore lasts until the socket is closed even when the
    // destructor posted it.
    state_->loop.async([state = state_] { state->close(); });
}

// The options are copied for each listener, so the factory can be called repeatedly; `loop` and
// `logger` are captured by reference and must outlive it.
ListenerFactory SocketListener::factory(dispatch::EventLoop& loop, ListenerOptions options, log::Logger& logger) {
    return [&loop, options = std::move(options), &logger](ListenerDelegate& delegate) -> std::unique_ptr<Listener> {
        return std::make_unique<SocketListener>(loop, options, delegate, logger);
    };
}

}  // namespace quorvel::xpc
