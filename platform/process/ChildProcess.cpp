/*
 * Spawns a tool onto two pipes, then polls both pipes and the tool's exit from the calling thread
 * under a single deadline. The loop goes on until standard output has closed and the exit is
 * known, or until time or the output limit runs out. Cleanup then follows a fixed order: kill the
 * group if the run was cut short, collect the child, and only then decode its status. Descriptors
 * are owned by a small scope guard, so each early return closes them.
 */
#include "platform/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/process/Spawn.h"

namespace quorvel::process {

namespace {

// The tools run with a known environment: the user's locale or PATH must not change their output
// or which binary a tool of theirs starts.
constexpr const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    // Close-on-exec keeps these ends out of programs started by other threads, where a stray write
    // end would hold off end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Reads what is available; false at end of file or on a hard error.
bool readSome(int fd, std::string* into, std::size_t limit, bool& overLimit) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN;
        if (n == 0) return false;
        if (into) {
            // With a limit of 10 and 8 bytes held, a read of 5 leaves room for 2: those are kept
            // and the limit counts as passed. A read of exactly 2 fills the output without passing
            // it.
            const std::size_t room = limit - into->size();
            into->append(buffer, std::min(room, static_cast<std::size_t>(n)));
            if (static_cast<std::size_t>(n) > room) {
                overLimit = true;
                return false;
            }
        }
        // One successful read per call: the pipe is in blocking mode, so a second read without a
        // new poll could hang past the deadline.
        return true;
    }
}

}  // namespace

ChildProcessResult runChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                   const ChildProcessOptions& options) {
    ChildProcessResult result;
    Fd outRead, outWrite, errRead, errWrite;
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid() || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) return result;

    pid_t pid = -1;
    int spawnError = 0;
    {
        Spawn spawn(executable, arguments, POSIX_SPAWN_SETPGROUP);  // a group of its own, pgid = pid
        spawn.redirect(devNull.get(), STDIN_FILENO);
        spawn.redirect(outWrite.get(), STDOUT_FILENO);
        spawn.redirect(errWrite.get(), STDERR_FILENO);
        spawnError = spawn.start(&pid, const_cast<char* const*>(kEnvironment));
    }
    // The parent must drop its write ends, or the reads below would never see end of file.
    outWrite.reset();
    errWrite.reset();
    if (spawnError != 0) return result;
    result.launched = true;

    const auto& clock = dispatch::SystemClock::shared();
    // Fixed once, so a tool that keeps writing cannot extend its time.
    const dispatch::Seconds deadline = clock.monotonicNow() + options.watchdog;
    Fd pidFd(openPidFd(pid));
    bool exited = false;
    bool reaped = false;
    int status = 0;
    bool killed = false;

    // An exited tool does not end the loop while a helper still holds standard output open; an
    // open standard error alone does not prolong it.
    while (outRead.valid() || (!exited && !reaped)) {
        const dispatch::Seconds remaining = deadline - clock.monotonicNow();
        if (remaining <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, pidIndex = -1;
        if (outRead.valid()) { outIndex = static_cast<int>(count); fds[count++] = {outRead.get(), POLLIN, 0}; }
        if (errRead.valid()) { errIndex = static_cast<int>(count); fds[count++] = {errRead.get(), POLLIN, 0}; }
        // Left out once the exit is seen, because a pidfd stays readable and would make each later
        // poll return at once.
        if (pidFd.valid() && !exited) { pidIndex = static_cast<int>(count); fds[count++] = {pidFd.get(), POLLIN, 0}; }
        // Without a pid descriptor the exit is noticed by asking now and then.
        const bool pollForExit = !pidFd.valid() && !reaped;
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a timeout of 0.
        int timeoutMs = static_cast<int>(std::ceil(remaining * 1000));
        if (pollForExit) timeoutMs = std::min(timeoutMs, 10);
        const int ready = ::poll(fds, count, timeoutMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (outIndex >= 0 && fds[outIndex].revents) {
                if (!readSome(outRead.get(), &result.output, options.maxOutputBytes, result.outputTruncated))
                    outRead.reset();
                if (result.outputTruncated) break;
            }
            if (errIndex >= 0 && fds[errIndex].revents) {
                bool ignored = false;
                if (!readSome(errRead.get(), nullptr, 0, ignored)) errRead.reset();
            }
            if (pidIndex >= 0 && fds[pidIndex].revents) exited = true;
        }
        // This call also collects the child and fills in `status`, so both flags are set and the
        // blocking wait below is skipped.
        if (pollForExit && ::waitpid(pid, &status, WNOHANG) == pid) reaped = exited = true;
    }

    if (result.timedOut || result.outputTruncated || !exited) {
        // The group outlives its leader while anyone is left in it, so this also reaches helpers.
        ::kill(-pid, SIGKILL);
        killed = true;
    }
    if (!reaped) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A failed poll also ends in a kill; it is reported as a timeout so that `succeeded()` stays
    // false.
    if (killed && !result.timedOut && !result.outputTruncated) result.timedOut = true;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace quorvel::process
