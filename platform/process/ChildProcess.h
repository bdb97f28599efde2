#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace quorvel::process {

/// What one run of a system tool gave.
struct ChildProcessResult {
    /// False when the tool could not be started at all; nothing else is then meaningful.
    bool launched = false;
    /// The exit status when the tool exited by itself; -1 when a signal ended it.
    int exitStatus = -1;
    /// The watchdog ended the run (the output holds what was read until then).
    bool timedOut = false;
    /// The output passed `maxOutputBytes`; the rest was not read and the run was ended.
    bool outputTruncated = false;
    std::string output;

    /// Ran to its own end with status 0 and nothing cut off.
    bool succeeded() const { return launched && !timedOut && !outputTruncated && exitStatus == 0; }
};

struct ChildProcessOptions {
    /// After this long the tool's whole process group is killed and the run ends.
    dispatch::Seconds watchdog = 3.0;
    std::size_t maxOutputBytes = 16 * 1024 * 1024;
};

/// Runs an executable by absolute path with an argument vector (never through a shell), a fixed
/// minimal environment and standard input from /dev/null. Standard output is collected to its end
/// and standard error is drained and dropped, so neither pipe can fill up and stall the tool. The
/// tool runs in a process group of its own; when the watchdog fires the whole group is killed, so a
/// helper it left behind holding the pipe cannot keep the caller waiting. The child is always reaped
/// before this returns. Blocks the calling thread for at most about the watchdog's duration.
ChildProcessResult runChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                   const ChildProcessOptions& options = {});

}  // namespace quorvel::process
