#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel::process {

/// One posix_spawn of an executable by absolute path with an argument vector. The child starts with
/// no signal blocked and every signal at its default action, whatever this process set for itself.
class Spawn {
public:
    /// `flags` adds to those the signal reset needs (POSIX_SPAWN_SETPGROUP, POSIX_SPAWN_SETSID).
    Spawn(const std::string& executable, const std::vector<std::string>& arguments, short flags);
    ~Spawn();
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    /// The child's descriptor `target` becomes a copy of this process's `fd`.
    void redirect(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    /// Starts the child; 0, or the error number when it could not start.
    int start(pid_t* pid, char* const* environment);

private:
    std::string executable_;
    std::vector<char*> argv_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace quorvel::process
