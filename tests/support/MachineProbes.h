#pragma once

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

namespace quorvel::test {

/// Facilities some tests need that a machine may refuse: each says why it is refused here, or
/// none. They are tried, not guessed, in a child process that goes away with what it made.
class MachineProbes {
public:
    /// User nobody may make a user and mount namespace of its own, as an impostor program does
    /// (refused in a chroot, or by the kernel's settings).
    static std::optional<std::string> unprivilegedNamespacesProblem() {
        return refusedInChild("user nobody cannot make a user namespace here", [] {
            constexpr uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0) {
                return -1;
            }
            return ::unshare(CLONE_NEWUSER | CLONE_NEWNS);
        });
    }

    /// A mount namespace of its own can make its mounts private, which needs / to be a mount point
    /// (it is none in a chroot).
    static std::optional<std::string> privateMountsProblem() {
        return refusedInChild("cannot make the mounts of a mount namespace private (is / a mount point?)", [] {
            if (::unshare(CLONE_NEWNS) != 0) return -1;
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        });
    }

    /// This process's root is the root of its mount namespace: the kernel names a program's path
    /// from there, also for BPF. In a chroot those names lie outside what the process sees. Told by
    /// / not being a mount point, or by PID 1 where it shares the mount namespace.
    static std::optional<std::string> chrootProblem() {
        const std::string chroot = "this process runs in a chroot: the kernel names programs by paths from outside it";
        if (!rootIsAMountPoint()) return chroot;
        char mine[64] = {}, first[64] = {};
        if (::readlink("/proc/self/ns/mnt", mine, sizeof mine - 1) < 0 ||
            ::readlink("/proc/1/ns/mnt", first, sizeof first - 1) < 0 || std::strcmp(mine, first) != 0) {
            return std::nullopt;
        }
        struct stat root {}, namespaceRoot {};
        if (::stat("/", &root) != 0 || ::stat("/proc/1/root/", &namespaceRoot) != 0) return std::nullopt;
        if (root.st_dev == namespaceRoot.st_dev && root.st_ino == namespaceRoot.st_ino) return std::nullopt;
        return chroot;
    }

private:
    // Whether a mount of this namespace is mounted on /; true where /proc does not say.
    static bool rootIsAMountPoint() {
        std::ifstream mounts("/proc/self/mountinfo");
        if (!mounts) return true;
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            if (fields >> id >> parent >> device >> root >> point && point == "/") return true;
        }
        return false;
    }

    // The attempt returns 0 or -1 with errno set; it runs in a forked child, so it makes only
    // system calls.
    template <typename Attempt>
    static std::optional<std::string> refusedInChild(const std::string& what, Attempt attempt) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(attempt() == 0 ? 0 : (errno > 0 && errno < 256 ? errno : 255));
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return what + ": cannot start a process";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        return what + ": " + (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "the probe died");
    }
};

}  // namespace quorvel::test
