#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/engines/TrafficSample.h"
#include "platform/dispatch/Clock.h"
#include "platform/xpc/Connection.h"
#include "shared/FilterProtocols.h"
#include "shared/TrafficStrings.h"

namespace quorvel::engines {

/// Asks the filter service for its per-process traffic and connections.
class TrafficCountersService {
public:
    virtual ~TrafficCountersService() = default;
    /// The service's counters (one reading) and the connections of the processes it counts,
    /// waiting at most `timeout`; none when there is no service to ask, it does not count, the
    /// call failed, or no answer came in time. `why` tells which.
    virtual std::optional<TrafficSample> fetch(dispatch::Seconds timeout, std::string* why = nullptr) = 0;
};

/// The service over the firewall controller's connection to it, when there is one. Holds the
/// service's string table: each name and path crosses the connection once.
class FilterTrafficCounters final : public TrafficCountersService {
public:
    explicit FilterTrafficCounters(std::function<std::shared_ptr<xpc::Connection>()> connection)
        : connection_(std::move(connection)) {}
    /// Blocks the calling thread (never the main queue) until the reply or the timeout.
    std::optional<TrafficSample> fetch(dispatch::Seconds timeout, std::string* why = nullptr) override;

    /// The processes of `reply` with the names, paths and peers of the table, after taking in the
    /// reply's strings; none when the reply does not fit the table held (its strings do not
    /// follow on, or it names an entry the table lacks), which is then dropped.
    std::optional<TrafficSample> take(TrafficCountersReply reply) { return take(*strings_, std::move(reply)); }
    /// What to ask with: the table held.
    TrafficCountersRequest request() const;

private:
    // Shared with the reply handlers: a reply the caller gave up on still adds its strings.
    struct Strings {
        std::mutex lock;
        TrafficStringTable table;
    };
    static std::optional<TrafficSample> take(Strings& strings, TrafficCountersReply reply);

    std::function<std::shared_ptr<xpc::Connection>()> connection_;
    std::shared_ptr<Strings> strings_ = std::make_shared<Strings>();
};

/// The sample of the machine from the filter service, which counts every protocol and sockets that
/// lived between two ticks, and knows each socket's peer from the moment it connected; from `own`
/// whenever the service is absent, refuses, cannot count or answers late (`own` is not asked while
/// the service answers: its socket dump is most of a tick's cost). A failed service is asked again
/// after `kServiceRetry`. Used on the poll queue only.
class ServiceTrafficSource final : public TrafficSampleSource {
public:
    static constexpr dispatch::Seconds kReplyTimeout = 0.5;
    static constexpr dispatch::Seconds kServiceRetry = 10.0;

    ServiceTrafficSource(TrafficCountersService& service, TrafficSampleSource& own, const dispatch::Clock& clock)
        : service_(service), own_(own), clock_(clock) {}

    TrafficSample sample() override;

    /// Whether the last sample holds the service's counters; else why not.
    bool usingService() const { return usingService_; }
    const std::string& whyNotService() const { return whyNot_; }

private:
    TrafficCountersService& service_;
    TrafficSampleSource& own_;
    const dispatch::Clock& clock_;
    std::optional<dispatch::Seconds> retryAt_;
    bool usingService_ = false;
    std::string whyNot_ = "not asked yet";
};

}  // namespace quorvel::engines
