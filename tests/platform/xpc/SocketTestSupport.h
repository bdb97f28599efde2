#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace quorvel::test {

/// Things that happened on other threads, which a test waits for.
class Events {
public:
    void add(std::string event) {
        // Notified under the lock: a waiter that returns may destroy this object at once.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    /// Waits (at most 5 s) until `event` has happened `times` times.
    bool waitFor(const std::string& event, int times = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return countLocked(event) >= times; });
    }
    int count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return countLocked(event);
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    int countLocked(const std::string& event) const {
        int n = 0;
        for (const auto& e : events_) n += e == event;
        return n;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

/// A frame with `body` as it is, well-formed or not.
inline std::string frameOf(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           body;
}

/// A plain blocking client socket connected to `path`, or -1.
inline int rawConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Like `rawConnect`, as the user `uid` in the kernel's eyes (root only; -1 otherwise).
inline int rawConnectAs(const std::string& path, uid_t uid) {
    int fd = -1;
    std::thread([&] {
        // The raw calls change this thread alone, where glibc's would change every thread. The
        // file system user stays root, so the test's private folder is still reachable.
        if (::syscall(SYS_setresuid, -1, uid, -1) != 0) return;
        ::syscall(SYS_setfsuid, 0);
        fd = rawConnect(path);
    }).join();
    return fd;
}

inline void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

/// Whether the other end closed `fd` (within 5 s), reading and discarding anything before that.
inline bool closedByPeer(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

/// Whether `fd` is still open from the other end: nothing to read and no hang-up right now.
inline bool stillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

}  // namespace quorvel::test
