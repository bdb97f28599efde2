#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quorvel::test {

/// The real `quorvel-filter` program started with `arguments`, its journal lines (stderr) read by
/// the test. Killed and reaped at the end if the test did not stop it.
class FilterProgram {
public:
    explicit FilterProgram(const std::vector<std::string>& arguments) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> args{QUORVEL_FILTER_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(err[1]);
        stderr_ = err[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~FilterProgram() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stderr_);
    }
    FilterProgram(const FilterProgram&) = delete;
    FilterProgram& operator=(const FilterProgram&) = delete;

    /// Reads the program's output until it holds `text`; false when the program closed it first.
    bool readUntil(const std::string& text) {
        char buffer[1024];
        while (output_.find(text) == std::string::npos) {
            const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& output() const { return output_; }

    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    bool isRunning() const { return !reaped_ && ::kill(pid_, 0) == 0; }
    /// Waits for the program to end and returns its wait status.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int stderr_ = -1;
    bool reaped_ = false;
    std::string output_;
};

}  // namespace quorvel::test
