#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/nfqueue/NetfilterRules.h"

namespace quorvel::nfqueue::test {

/// Moves the calling thread into a fresh network namespace, made by a forked child with
/// unshare(CLONE_NEWNET), with only loopback up. Threads and processes the thread starts
/// afterwards live there too. The destructor returns the thread to its own namespace; the new one
/// goes away with its last user, also when the test dies.
class ScopedNetworkNamespace {
public:
    ScopedNetworkNamespace() = default;
    ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
    ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;
    ~ScopedNetworkNamespace() {
        if (original_ >= 0) {
            ::setns(original_, CLONE_NEWNET);
            ::close(original_);
        }
    }

    /// None when the thread is inside, else why it could not get there.
    std::optional<std::string> enter() {
        if (::geteuid() != 0) return "needs root";
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) return "cannot open the current network namespace";
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return "pipe failed";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(hold[1]);
            char result = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &result, 1);
            (void)!::read(hold[0], &result, 1);  // until the parent has joined
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char result = 'n';
        (void)!::read(ready[0], &result, 1);
        std::optional<std::string> error;
        if (child < 0 || result != 'y') {
            error = "cannot create a network namespace";
        } else {
            const int fd = ::open(("/proc/" + std::to_string(child) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) error = std::string("cannot join: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
        }
        ::close(ready[0]);
        ::close(hold[1]);
        if (child > 0) ::waitpid(child, nullptr, 0);
        if (error) return error;
        joined_ = true;
        return loopbackUp();
    }

    /// Whether iptables can queue to NFQUEUE and match marks here; none when it can.
    static std::optional<std::string> netfilterProblem() {
        if (::access("/usr/sbin/iptables-restore", X_OK) != 0 || ::access("/usr/sbin/ip6tables-restore", X_OK) != 0) {
            return "iptables-restore is not installed";
        }
        const char* probe =
            "*filter\n:QV_PROBE - [0:0]\n-A QV_PROBE -m connmark --mark 0x1/0x1 -j RETURN\n"
            "-A QV_PROBE -m mark --mark 0x1/0x1 -j CONNMARK --save-mark --nfmask 0x1 --ctmask 0x1\n"
            "-A QV_PROBE -p tcp -j NFQUEUE --queue-num 1 --queue-bypass\nCOMMIT\n";
        for (const char* tool : {"/usr/sbin/iptables-restore", "/usr/sbin/ip6tables-restore"}) {
            const ToolResult r = runTool({tool, "--noflush"}, probe);
            if (r.status != 0) return std::string("netfilter queueing unavailable: ") + r.errors;
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> loopbackUp() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "no socket in the namespace";
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        ::close(fd);
        if (!ok) return "cannot bring loopback up";
        return std::nullopt;
    }

    int original_ = -1;
    bool joined_ = false;
};

}  // namespace quorvel::nfqueue::test
