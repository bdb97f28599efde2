#include "platform/xpc/PeerCheck.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shared/PathComponents.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; older headers lack it
#endif

namespace quorvel::xpc {

namespace {

class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<ucred> peerCredentials(int socketFd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred;
}

// A pidfd of the connecting process itself where the kernel gives one; else one opened by pid,
// which the liveness test after the read still ties to the process that held the pid then.
int peerPidfd(int socketFd, pid_t pid) {
    int pidfd = -1;
    socklen_t len = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && len == sizeof pidfd && pidfd >= 0) {
        return pidfd;
    }
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool processExited(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;  // readable once the process has exited; an error counts as gone
}

std::optional<std::string> readLink(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> checkProtectedPath(const std::string& path, const std::vector<uid_t>& trustedOwners) {
    if (path.empty() || path.front() != '/') return "not an absolute path";
    std::string current = path;
    bool isFile = true;
    while (true) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) return errnoText(current.c_str());
        if (isFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return current + " is not a regular " + (isFile ? "file" : "folder");
        if (std::find(trustedOwners.begin(), trustedOwners.end(), st.st_uid) == trustedOwners.end()) {
            return current + " has an untrusted owner";
        }
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return current + " is writable by others";
        if (current == "/") return std::nullopt;
        const auto slash = current.rfind('/');
        current = slash == 0 ? std::string("/") : current.substr(0, slash);
        isFile = false;
    }
}

std::optional<std::string> checkApplicationPeer(int socketFd, const ApplicationPeerRequirement& requirement) {
    const auto cred = peerCredentials(socketFd);
    if (!cred) return errnoText("SO_PEERCRED");
    // A pid of 0 means the peer lives in another pid namespace and cannot be identified.
    if (cred->pid <= 0) return "peer process not visible";
    const ScopedFd pidfd(peerPidfd(socketFd, cred->pid));
    if (pidfd.get() < 0) return errnoText("pidfd");

    const auto exe = readLink("/proc/" + std::to_string(cred->pid) + "/exe");
    if (!exe) return errnoText("executable of the peer");
    if (processExited(pidfd.get())) return "peer exited during the check";
    if (*exe != requirement.executablePath) return "peer executable " + *exe + " is not the application";
    if (auto reason = checkProtectedPath(*exe, requirement.trustedOwners)) return reason;
    if (requirement.acceptUid && !requirement.acceptUid(cred->uid)) {
        return "user " + std::to_string(cred->uid) + " not accepted";
    }
    return std::nullopt;
}

PeerCheck applicationPeerCheck(ApplicationPeerRequirement requirement) {
    return [requirement = std::move(requirement)](int fd) { return checkApplicationPeer(fd, requirement); };
}

PeerCheck serverUidCheck(uid_t uid) {
    return [uid](int fd) -> std::optional<std::string> {
        const auto cred = peerCredentials(fd);
        if (!cred) return errnoText("SO_PEERCRED");
        if (cred->uid != uid) return "filter service runs as user " + std::to_string(cred->uid);
        return std::nullopt;
    };
}

}  // namespace quorvel::xpc
