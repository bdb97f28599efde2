#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/flowfilter/FlowFilter.h"
#include "platform/log/Logger.h"

namespace quorvel::extension {

/// How the filter daemon was started.
struct DaemonOptions {
    std::string socketPath;
    std::string configurationPath;
    /// The one executable accepted as the application.
    std::string applicationPath;
    /// The netfilter queue flows wait in, and the packet mark bits the daemon may use.
    std::uint16_t queueNumber = 7411;
    std::uint32_t markMask = 0x00f00000;
    /// False: no kernel driver, the daemon only serves the application (for tests).
    bool kernelDriver = true;
    /// The cgroup v2 folder whose processes' sockets are attributed to their senders: empty for
    /// the hierarchy's root (every process), none for the /proc scan alone (tests).
    std::optional<std::string> attributionCgroup = std::string();
};

/// The options of `args` (without the program name) over the installed defaults, or the error.
std::variant<DaemonOptions, std::string> parseDaemonOptions(const std::vector<std::string>& args);
extern const char* const kDaemonUsage;

/// Why the filter stops, as logged.
namespace stopReason {
inline constexpr int userInitiated = 1;
inline constexpr int configurationDisabled = 9;
inline constexpr int configurationRemoved = 10;
}  // namespace stopReason

/// Whether a configuration file's text turns the filter on: enabled, with this filter as its
/// provider. The error text when the file cannot be read as a configuration.
std::variant<bool, std::string> filterEnabledIn(const std::string& configuration);

/// Starts and stops the filter as the configuration file says, and ends the program on request.
/// Everything runs on the daemon's main loop.
class FilterDaemon {
public:
    /// `readConfiguration` gives the file's text, or none when there is no file; `exit` ends the
    /// program with the given status.
    FilterDaemon(flowfilter::FlowFilterProvider& provider, log::Logger& logger,
                 std::function<std::optional<std::string>()> readConfiguration, std::function<void(int)> exit);

    /// At start and on SIGHUP.
    void reload();
    /// On SIGTERM: stops the filter if it runs, then exits cleanly.
    void terminate();
    bool isRunning() const { return running_; }

private:
    flowfilter::FlowFilterProvider& provider_;
    log::Logger& logger_;
    std::function<std::optional<std::string>()> readConfiguration_;
    std::function<void(int)> exit_;
    bool running_ = false;
};

}  // namespace quorvel::extension
