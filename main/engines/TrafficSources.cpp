#include "main/engines/TrafficSources.h"

#include "platform/process/ChildProcess.h"

namespace quorvel::engines {

std::optional<std::string> SocketCounterSource::read() {
    const auto processes = counter_.sample();
    if (!processes) return std::nullopt;
    return sockdiag::renderNettopText(*processes);
}

std::optional<std::string> SocketCounterSource::resolveExecutablePath(std::int32_t pid) {
    if (auto remembered = counter_.exitedExecutablePath(pid)) return remembered;
    return info_.executablePath(pid);
}

std::optional<std::string> LsofSource::read() {
    // Whatever lsof wrote before it ended is used, whatever its status or the watchdog said.
    auto result = process::runChildProcess(executable_, {"-i", "-n", "-P", "-F", "pn"});
    if (!result.launched) return std::nullopt;
    return std::move(result.output);
}

}  // namespace quorvel::engines
