#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::process {

/// Starts a program that outlives this one: by absolute path with an argument vector (never
/// through a shell), in a session of its own, with this process's environment (a desktop program
/// needs the display and the session bus) and standard input from /dev/null. False when it could
/// not be started; its exit is not watched.
bool startDetached(const std::string& executable, const std::vector<std::string>& arguments);

/// A program started by `startWatchable`: its process, and a pidfd that becomes readable once it
/// has ended.
struct WatchableProcess {
    pid_t pid = -1;
    int pidfd = -1;
};

/// Like `startDetached`, but the program stays this process's child, so that the caller can learn
/// how it ended: wait on `pidfd` (poll, an event loop), then `collectExit` and close `pidfd`. A
/// program still running when this process ends goes on running. None when it could not be started.
std::optional<WatchableProcess> startWatchable(const std::string& executable, const std::vector<std::string>& arguments);

/// How an ended program ended, and its process collected: the status it exited with, or 128 plus
/// the signal that ended it. None while it runs.
std::optional<int> collectExit(const WatchableProcess& process);

}  // namespace quorvel::process
