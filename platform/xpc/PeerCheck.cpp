#include "platform/xpc/PeerCheck.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process/RunningExecutable.h"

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

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool sameNamespace(const std::string& peerProc, const char* kind, const std::string& referenceProc = "/proc/self") {
    struct stat peer {}, own {};
    const std::string name = std::string("/ns/") + kind;
    return ::stat((peerProc + name).c_str(), &peer) == 0 && ::stat((referenceProc + name).c_str(), &own) == 0 &&
           peer.st_dev == own.st_dev && peer.st_ino == own.st_ino;
}

// The service runs in a mount namespace of its own (systemd's sandboxing gives it one), so the
// peer's is compared with the system's, PID 1's. Where that cannot be read (no systemd, a
// container that hides it), with the service's own.
const std::string& systemMountReference() {
    static const std::string reference = [] {
        struct stat st {};
        return ::stat("/proc/1/ns/mnt", &st) == 0 ? std::string("/proc/1") : std::string("/proc/self");
    }();
    return reference;
}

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

    const std::string proc = "/proc/" + std::to_string(cred->pid);
    const bool sameNamespaces = sameNamespace(proc, "user") && sameNamespace(proc, "mnt", systemMountReference());
    const auto exe = process::runningExecutable("/proc", cred->pid);
    if (!exe) return errnoText("executable of the peer");
    // Everything above was read from the pid; it was the peer's only if the peer still holds it.
    if (processExited(pidfd.get())) return "peer exited during the check";
    if (!sameNamespaces) return "peer runs in another user or mount namespace";
    if (exe->path != requirement.executablePath) return "peer executable " + exe->path + " is not the application";
    if (!exe->verified) return "peer executable " + exe->path + " is not the file at that path";
    if (auto reason = checkProtectedPath(exe->path, requirement.trustedOwners)) return reason;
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
