#include "platform/process/DetachedProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/Spawn.h"

extern char** environ;

namespace quorvel::process {

namespace {

/// Starts the program in a session of its own with standard input from /dev/null; -1 on failure.
pid_t spawnInOwnSession(const std::string& executable, const std::vector<std::string>& arguments) {
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) return -1;
    pid_t pid = -1;
    int error = 0;
    {
        Spawn spawn(executable, arguments, POSIX_SPAWN_SETSID);
        spawn.redirect(devNull, STDIN_FILENO);
        error = spawn.start(&pid, environ);
    }
    ::close(devNull);
    return error == 0 ? pid : -1;
}

}  // namespace

bool startDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    return spawnInOwnSession(executable, arguments) > 0;
}

std::optional<WatchableProcess> startWatchable(const std::string& executable, const std::vector<std::string>& arguments) {
    const pid_t pid = spawnInOwnSession(executable, arguments);
    if (pid <= 0) return std::nullopt;
    // Opened while the child cannot have been collected yet, so the descriptor names this child.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Without a pidfd there is nothing to wait on: the program runs unwatched.
        return WatchableProcess{pid, -1};
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return WatchableProcess{pid, pidfd};
}

std::optional<int> collectExit(const WatchableProcess& process) {
    int status = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(process.pid, &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended != process.pid) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

}  // namespace quorvel::process
