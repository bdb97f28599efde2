#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "main/engines/TrafficEngine.h"
#include "platform/dispatch/Clock.h"
#include "platform/xpc/Connection.h"
#include "shared/FilterProtocols.h"

namespace quorvel::engines {

/// Asks the filter service for its per-process traffic.
class TrafficCountersService {
public:
    virtual ~TrafficCountersService() = default;
    /// The service's answer, waiting at most `timeout`; none when there is no service to ask, the
    /// call failed, or no answer came in time.
    virtual std::optional<TrafficCountersReply> fetch(dispatch::Seconds timeout) = 0;
};

/// The service over the firewall controller's connection to it, when there is one.
class FilterTrafficCounters final : public TrafficCountersService {
public:
    explicit FilterTrafficCounters(std::function<std::shared_ptr<xpc::Connection>()> connection)
        : connection_(std::move(connection)) {}
    /// Blocks the calling thread (never the main queue) until the reply or the timeout.
    std::optional<TrafficCountersReply> fetch(dispatch::Seconds timeout) override;

private:
    std::function<std::shared_ptr<xpc::Connection>()> connection_;
};

/// The per-process counters of the machine as the filter service counts them (every protocol, and
/// sockets that lived between two ticks), written as the text the sampler reads; `fallback`'s when
/// the service is absent, refuses, cannot count, or answers late. Also resolves executable paths,
/// from the same source, so a process that ended is still named by the path it ran.
///
/// Each process's figures continue across a switch between the two: the tick of a switch adds
/// nothing for a process both sources know (their totals count different things and cannot be
/// compared), and a new process under a pid that was shown the tick before continues from that
/// pid's figures, so the sampler counts all of its traffic. A pid that the current source stops
/// listing (the fallback does not see UDP) is still shown, unchanged, for `kUnlistedMemory`, so
/// its figures continue when it is listed again. A failed service is asked again after
/// `kServiceRetry`. Used on the poll queue only.
class ServiceTrafficSource final : public TrafficTextSource, public ExecutablePathResolver {
public:
    static constexpr dispatch::Seconds kReplyTimeout = 0.5;
    static constexpr dispatch::Seconds kServiceRetry = 10.0;
    /// How long a pid the current source no longer lists is still shown with its last figures.
    static constexpr dispatch::Seconds kUnlistedMemory = 120.0;

    ServiceTrafficSource(TrafficCountersService& service, TrafficTextSource& fallback,
                         ExecutablePathResolver& fallbackPaths, const dispatch::Clock& clock)
        : service_(service), fallback_(fallback), fallbackPaths_(fallbackPaths), clock_(clock) {}

    std::optional<std::string> read() override;
    std::optional<std::string> resolveExecutablePath(std::int32_t pid) override;

    /// Whether the last counters came from the service.
    bool usingService() const { return lastFromService_; }

private:
    enum class Origin { service, fallback };
    /// One source's reading of one process.
    struct Reading {
        std::string name;
        std::uint64_t startTime = 0;  // 0 from the fallback, which does not know it
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        // The service's reading of the process this pid showed before, when it ended meanwhile.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> predecessor;
    };
    /// What the sampler was shown for a pid, and the source's figures behind it.
    struct Shown {
        Origin origin = Origin::fallback;
        std::uint64_t startTime = 0;
        std::uint64_t rawIn = 0, rawOut = 0;
        std::uint64_t in = 0, out = 0;
        std::string name;
        std::string path;  // as the service named it
        dispatch::Seconds lastListed = 0;
    };

    std::optional<std::map<std::int32_t, Reading>> fromService();
    std::optional<std::map<std::int32_t, Reading>> fromFallback();
    std::string present(Origin origin, const std::map<std::int32_t, Reading>& readings);

    TrafficCountersService& service_;
    TrafficTextSource& fallback_;
    ExecutablePathResolver& fallbackPaths_;
    const dispatch::Clock& clock_;
    std::optional<dispatch::Seconds> retryAt_;
    bool lastFromService_ = false;
    std::map<std::int32_t, Shown> shown_;
    std::map<std::int32_t, std::string> servicePaths_;
};

}  // namespace quorvel::engines
