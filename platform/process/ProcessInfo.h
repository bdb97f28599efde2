#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::process {

/// What /proc/PID/stat says about a process that the samplers need.
struct ProcessStat {
    /// The raw command name (the bytes between the parentheses, which may hold anything).
    std::string comm;
    /// Clock ticks after boot at which the process started: with the pid, a process's identity.
    std::uint64_t startTime = 0;
};

/// Reads field 2 and field 22 of a /proc/PID/stat text. None when the text is not in that shape.
std::optional<ProcessStat> parseProcStat(std::string_view text);

/// The facts /proc gives about other processes. Every answer is "none" when the process is gone or
/// not ours to look at. `root` is the /proc mount to read (tests give a fake tree).
class ProcessInfo {
public:
    explicit ProcessInfo(std::string root = "/proc") : root_(std::move(root)) {}

    /// The executable path as both programs identify it (`runningExecutable`, so a sandboxed
    /// application has the name the filter daemon gives it).
    std::optional<std::string> executablePath(std::int32_t pid) const;
    /// The process name as both programs show it (identity::processName of comm).
    std::optional<std::string> processName(std::int32_t pid) const;
    std::optional<ProcessStat> stat(std::int32_t pid) const;

    const std::string& root() const { return root_; }

private:
    std::string root_;
};

/// This process's own identifier.
std::int32_t currentProcessId();

}  // namespace quorvel::process
