#include "main/engines/ServiceTrafficSource.h"

#include <condition_variable>
#include <mutex>

#include "main/core/Saturating.h"
#include "main/engines/TrafficParsers.h"
#include "platform/sockdiag/SocketByteCounter.h"
#include "platform/xpc/FilterProxies.h"

namespace quorvel::engines {

namespace {

std::uint64_t growth(std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; }

}  // namespace

std::optional<TrafficCountersReply> FilterTrafficCounters::fetch(dispatch::Seconds timeout) {
    const auto connection = connection_();
    if (!connection) return std::nullopt;
    // Shared with the handlers, which may run after this call has given up.
    struct Wait {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::optional<TrafficCountersReply> reply;
    };
    auto wait = std::make_shared<Wait>();
    const auto finish = [wait](std::optional<TrafficCountersReply> reply) {
        std::lock_guard guard(wait->lock);
        if (wait->finished) return;
        wait->finished = true;
        wait->reply = std::move(reply);
        wait->done.notify_all();
    };
    xpc::FilterServiceProxy proxy(connection, [finish](const std::string&) { finish(std::nullopt); });
    proxy.trafficCounters([finish](TrafficCountersReply reply) { finish(std::move(reply)); });
    std::unique_lock guard(wait->lock);
    wait->done.wait_for(guard, std::chrono::duration<double>(timeout), [&] { return wait->finished; });
    wait->finished = true;  // a late answer is dropped
    return std::move(wait->reply);
}

std::optional<std::map<std::int32_t, ServiceTrafficSource::Reading>> ServiceTrafficSource::fromService() {
    const dispatch::Seconds now = clock_.monotonicNow();
    if (retryAt_ && now < *retryAt_) return std::nullopt;
    auto reply = service_.fetch(kReplyTimeout);
    if (!reply || !reply->available) {
        retryAt_ = now + kServiceRetry;
        return std::nullopt;
    }
    retryAt_.reset();
    // One line per pid: the newest process under it. The one it replaced counts what it moved
    // since it was last shown.
    std::map<std::int32_t, const ProcessTrafficCounters*> newest;
    for (const auto& process : reply->processes) {
        auto& chosen = newest[process.pid];
        if (!chosen || process.startTime > chosen->startTime) chosen = &process;
    }
    std::map<std::int32_t, Reading> readings;
    std::map<std::int32_t, std::string> paths;
    for (const auto& [pid, process] : newest) {
        readings[pid] = Reading{.name = process->name,
                                .startTime = process->startTime,
                                .bytesIn = static_cast<std::uint64_t>(process->bytesIn),
                                .bytesOut = static_cast<std::uint64_t>(process->bytesOut),
                                .predecessor = std::nullopt};
        paths[pid] = process->executablePath;
    }
    for (const auto& process : reply->processes) {
        const auto shown = shown_.find(process.pid);
        if (shown == shown_.end() || shown->second.origin != Origin::service) continue;
        Reading& reading = readings[process.pid];
        if (process.startTime == shown->second.startTime && process.startTime != reading.startTime) {
            reading.predecessor = {static_cast<std::uint64_t>(process.bytesIn),
                                   static_cast<std::uint64_t>(process.bytesOut)};
        }
    }
    servicePaths_ = std::move(paths);
    return readings;
}

std::optional<std::map<std::int32_t, ServiceTrafficSource::Reading>> ServiceTrafficSource::fromFallback() {
    const auto text = fallback_.read();
    if (!text) return std::nullopt;
    std::map<std::int32_t, Reading> readings;
    for (const auto& sample : parseNettop(*text)) {
        readings[sample.pid] = Reading{.name = sample.processName,
                                       .startTime = 0,
                                       .bytesIn = static_cast<std::uint64_t>(std::max<std::int64_t>(sample.bytesIn, 0)),
                                       .bytesOut = static_cast<std::uint64_t>(std::max<std::int64_t>(sample.bytesOut, 0)),
                                       .predecessor = std::nullopt};
    }
    return readings;
}

std::string ServiceTrafficSource::present(Origin origin, const std::map<std::int32_t, Reading>& readings) {
    const dispatch::Seconds now = clock_.monotonicNow();
    std::map<std::int32_t, Shown> next;
    for (const auto& [pid, reading] : readings) {
        Shown shown{.origin = origin,
                    .startTime = reading.startTime,
                    .rawIn = reading.bytesIn,
                    .rawOut = reading.bytesOut,
                    .name = reading.name,
                    .path = "",
                    .lastListed = now};
        if (const auto path = servicePaths_.find(pid); origin == Origin::service && path != servicePaths_.end()) {
            shown.path = path->second;
        }
        const auto before = shown_.find(pid);
        if (before == shown_.end()) {
            shown.in = reading.bytesIn;
            shown.out = reading.bytesOut;
        } else if (before->second.origin != origin) {
            shown.in = before->second.in;
            shown.out = before->second.out;
        } else {
            const Shown& last = before->second;
            // The fallback tells a new process under the pid only by totals that went down.
            const bool sameProcess = origin == Origin::service
                                         ? reading.startTime == last.startTime
                                         : reading.bytesIn >= last.rawIn && reading.bytesOut >= last.rawOut;
            std::uint64_t in = 0, out = 0;
            if (sameProcess) {
                in = growth(reading.bytesIn, last.rawIn);
                out = growth(reading.bytesOut, last.rawOut);
            } else {
                if (reading.predecessor) {
                    in = growth(reading.predecessor->first, last.rawIn);
                    out = growth(reading.predecessor->second, last.rawOut);
                }
                in = saturating::add(in, reading.bytesIn);
                out = saturating::add(out, reading.bytesOut);
            }
            shown.in = saturating::add(last.in, in);
            shown.out = saturating::add(last.out, out);
        }
        next.emplace(pid, std::move(shown));
    }
    // The sampler forgets a pid left out of its text for a while; one that then came back could not
    // be told from a new process. Until then its figures stand.
    for (auto& [pid, shown] : shown_) {
        if (!next.contains(pid) && now - shown.lastListed < kUnlistedMemory) next.emplace(pid, std::move(shown));
    }
    std::vector<sockdiag::ProcessTraffic> lines;
    lines.reserve(next.size());
    for (const auto& [pid, shown] : next) {
        sockdiag::ProcessTraffic line;
        line.pid = pid;
        line.name = shown.name;
        line.bytesIn = shown.in;
        line.bytesOut = shown.out;
        lines.push_back(std::move(line));
    }
    shown_ = std::move(next);
    lastFromService_ = origin == Origin::service;
    return sockdiag::renderNettopText(lines);
}

std::optional<std::string> ServiceTrafficSource::read() {
    if (auto readings = fromService()) return present(Origin::service, *readings);
    auto readings = fromFallback();
    if (!readings) return std::nullopt;
    return present(Origin::fallback, *readings);
}

std::optional<std::string> ServiceTrafficSource::resolveExecutablePath(std::int32_t pid) {
    if (!lastFromService_) return fallbackPaths_.resolveExecutablePath(pid);
    if (const auto found = servicePaths_.find(pid); found != servicePaths_.end() && !found->second.empty()) {
        return found->second;
    }
    if (const auto found = shown_.find(pid); found != shown_.end() && !found->second.path.empty()) {
        return found->second.path;
    }
    return fallbackPaths_.resolveExecutablePath(pid);
}

}  // namespace quorvel::engines
