#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::nfqueue::test {

/// A running copy of the peer program, read line by line. Given a cgroup's `cgroup.procs`, the
/// peer runs in that cgroup from its first instruction on; given a user, as that user (and group).
class Peer {
public:
    Peer(const std::string& path, const std::vector<std::string>& args, const std::string& cgroupProcs = {},
         std::optional<uid_t> user = std::nullopt) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all = {path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Only system calls in the child: the test has threads.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // also when the test dies
            if (!cgroupProcs.empty()) {
                const int procs = ::open(cgroupProcs.c_str(), O_WRONLY | O_CLOEXEC);
                if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(126);
                ::close(procs);
            }
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
            ::dup2(out[1], 1);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    /// The next line, or "(none)" when none came in time.
    std::string line(int timeoutMs = 5000) {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return "(none)";
            char chunk[256];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return "(none)";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }
    /// Waits for the peer to end; its exit status.
    int wait() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

inline std::string runPeer(const std::string& path, const std::vector<std::string>& args,
                           const std::string& cgroupProcs = {}) {
    return Peer(path, args, cgroupProcs).line();
}

}  // namespace quorvel::nfqueue::test
