/*
 * Takes traffic samples from the filter service and falls back to the machine's own source when
 * that fails. ServiceTrafficSource decides whom to ask; FilterTrafficCounters turns the service's
 * asynchronous reply into a bounded wait and resolves the reply's string numbers through a table
 * kept between calls. The table is shared by the calling thread and the reply handlers under its
 * own lock, separate from the lock of a single wait.
 */
#include "main/engines/ServiceTrafficSource.h"

#include <algorithm>
#include <condition_variable>

#include "platform/xpc/FilterProxies.h"

namespace quorvel::engines {

// Id and size are read under one lock, so they describe the same state of the table even if a late
// reply is being taken in.
TrafficCountersRequest FilterTrafficCounters::request() const {
    std::lock_guard guard(strings_->lock);
    return TrafficCountersRequest{.table = strings_->table.id(), .known = strings_->table.size()};
}

std::optional<TrafficSample> FilterTrafficCounters::take(Strings& strings, TrafficCountersReply reply) {
    std::lock_guard guard(strings.lock);
    TrafficStringTable& table = strings.table;
    // The new strings go in before the processes are checked, because a process may refer to a
    // string that arrived in this same reply.
    if (!table.take(reply.table, reply.first, std::move(reply.strings))) return std::nullopt;
    const std::size_t size = table.size();
    TrafficSample sample;
    // The reference points into an element of sample.readings, so nothing more may be added to
    // that vector while it is in use.
    auto& processes = sample.readings.emplace_back(CounterReading{.source = CounterSource::service, .processes = {}}).processes;
    processes.reserve(reply.processes.size());
    for (const auto& p : reply.processes) {
        // Each number is checked before it is looked up: with 40 strings, 0 to 39 are valid. One
        // bad number rejects the whole reply, not just its process.
        const bool known = p.name < size && p.executablePath < size &&
                           std::all_of(p.peers.begin(), p.peers.end(), [&](std::uint32_t peer) { return peer < size; });
        if (!known) {
            // Numbers this table never had: start afresh with the next request.
            table = TrafficStringTable{};
            return std::nullopt;
        }
        processes.push_back(ProcessCounters{.pid = p.pid,
                                            .startTime = p.startTime,
                                            .name = table.at(p.name),
                                            .executablePath = table.at(p.executablePath),
                                            .bytesIn = static_cast<std::uint64_t>(p.bytesIn),
                                            .bytesOut = static_cast<std::uint64_t>(p.bytesOut)});
        // A process without peers keeps its counters but gets no connections entry.
        if (p.peers.empty()) continue;
        ProcessConnections connections{.pid = p.pid,
                                       .startTime = p.startTime,
                                       .name = processes.back().name,
                                       .executablePath = processes.back().executablePath,
                                       .summary = {}};
        for (const std::uint32_t peer : p.peers) connections.summary.addPeer(table.at(peer));
        sample.connections.push_back(std::move(connections));
    }
    return sample;
}

std::optional<TrafficSample> FilterTrafficCounters::fetch(dispatch::Seconds timeout, std::string* why) {
    const auto connection = connection_();
    if (!connection) {
        if (why) *why = "no connection to the filter service";
        return std::nullopt;
    }
    // Shared with the handlers, which may run after this call has given up.
    struct Wait {
        std::mutex lock;
        std::condition_variable done;
        // Set by the first outcome, or by the caller when its wait ends; whatever comes afterwards
        // leaves the result untouched.
        bool finished = false;
        std::optional<TrafficSample> sample;
        // Stands as the reason unless a handler replaces it, which makes it the text for a
        // timeout.
        std::string why = "the filter service did not answer in time";
    };
    auto wait = std::make_shared<Wait>();
    const auto finish = [wait](std::optional<TrafficSample> sample, std::string why) {
        std::lock_guard guard(wait->lock);
        if (wait->finished) return;
        wait->finished = true;
        wait->sample = std::move(sample);
        wait->why = std::move(why);
        wait->done.notify_all();
    };
    xpc::FilterServiceProxy proxy(connection, [finish](const std::string& error) {
        finish(std::nullopt, "no answer from the filter service: " + error);
    });
    // The handler captures the shared table rather than this, and take is static, so a late reply
    // does not depend on this object still existing.
    proxy.trafficCounters(request(), [strings = strings_, finish](TrafficCountersReply reply) {
        if (!reply.available) return finish(std::nullopt, "the filter service does not count traffic");
        auto sample = take(*strings, std::move(reply));
        std::string why = sample ? "" : "the filter service's reply does not fit its earlier ones";
        finish(std::move(sample), std::move(why));
    });
    std::unique_lock guard(wait->lock);
    // The predicate also covers an answer that came before the wait began, and wake-ups without
    // one.
    wait->done.wait_for(guard, std::chrono::duration<double>(timeout), [&] { return wait->finished; });
    wait->finished = true;  // a late answer is dropped (its strings are kept)
    if (why) *why = wait->why;
    return std::move(wait->sample);
}

TrafficSample ServiceTrafficSource::sample() {
    const dispatch::Seconds now = clock_.monotonicNow();
    // With retryAt_ empty the service is asked on each call; it is set after a failure and cleared
    // by the next success.
    if (!retryAt_ || now >= *retryAt_) {
        if (auto fromService = service_.fetch(kReplyTimeout, &whyNot_)) {
            retryAt_.reset();
            usingService_ = true;
            whyNot_.clear();
            return std::move(*fromService);
        }
        // Counted from before the attempt: one begun at 100 that times out at 100.5 is repeated
        // from 110 on. Until then whyNot_ keeps the reason for that failure.
        retryAt_ = now + kServiceRetry;
    }
    usingService_ = false;
    return own_.sample();
}

}  // namespace quorvel::engines
