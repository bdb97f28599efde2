/*
 * Checks the two layers that bring the filter service's traffic counters to the application.
 * ServiceTrafficSource asks the service first, falls back to the program's own sample when that
 * fails, and asks again after a fixed delay; a virtual clock makes that moment exact.
 * FilterTrafficCounters turns numbered replies into named samples and keeps the strings it has
 * received between fetches, so its results depend on the order of the replies. The fakes answer
 * from queues inside the call, so no test waits on another thread.
 */
#include "main/engines/ServiceTrafficSource.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>

#include "shared/StrictJson.h"
#include "tests/extension/FakeConnection.h"
#include "tests/main/engines/TrafficFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines {
namespace {

using test::counted;
using test::process;
using test::ScriptedSamples;

/// Answers one scripted sample per request: none stands for absent, refused or late.
struct FakeService final : TrafficCountersService {
    // Running out of script counts as a failed answer too, so a test needs to list just the
    // answers that matter.
    std::deque<std::optional<TrafficSample>> script;
    int asks = 0;
    std::optional<TrafficSample> fetch(dispatch::Seconds timeout, std::string* why) override {
        // Checked on each ask, the first as well as a retry.
        EXPECT_EQ(timeout, ServiceTrafficSource::kReplyTimeout);
        ++asks;
        if (why) *why = "scripted";
        if (script.empty()) return std::nullopt;
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
};

// Keeps one entry per reading, so comparing with a one-element vector also proves that service and
// own readings were not mixed in one sample.
std::vector<CounterSource> sourcesOf(const TrafficSample& sample) {
    std::vector<CounterSource> sources;
    for (const auto& reading : sample.readings) sources.push_back(reading.source);
    return sources;
}

TEST(ServiceTrafficSource, TakesTheServicesSampleAndItsOwnOnlyWhenTheServiceFailsAskingItAgainAfterAWhile) {
    quorvel::test::VirtualTime time;
    FakeService service;
    ScriptedSamples own;
    ServiceTrafficSource source{service, own, time.clock()};
    // More own samples than the test reads, so a fallback cannot fail for want of data. Their
    // counts of 1 and 2 are far from the service's 500 and 600.
    for (int i = 0; i < 20; ++i) own.script.push_back(counted({{process("p", 7, 1, 2)}}));
    const TrafficSample served = counted({{process("p", 7, 500, 600)}}, CounterSource::service);

    service.script = {served, std::nullopt};
    auto sample = source.sample();
    EXPECT_EQ(sourcesOf(sample), std::vector{CounterSource::service});
    EXPECT_EQ(sample.readings[0].processes, std::vector<ProcessCounters>{process("p", 7, 500, 600)});
    EXPECT_TRUE(source.usingService());
    EXPECT_EQ(own.reads, 0) << "its socket dump is not needed while the service answers";

    sample = source.sample();  // the service fails: this program's own sample
    EXPECT_EQ(sourcesOf(sample), std::vector{CounterSource::own});
    EXPECT_FALSE(source.usingService());
    EXPECT_EQ(source.whyNotService(), "scripted");
    // The service could answer again from here on. That the next sample is still the program's own
    // shows that the source is holding back, not failing a second time.
    service.script = {served};
    time.clock().advance(ServiceTrafficSource::kServiceRetry - 1);
    EXPECT_EQ(sourcesOf(source.sample()), std::vector{CounterSource::own});
    // Still the first success and the one failure: during the wait the service is not even asked.
    // One more unit of time completes kServiceRetry and brings the third ask.
    EXPECT_EQ(service.asks, 2);
    time.clock().advance(1);
    EXPECT_EQ(sourcesOf(source.sample()), std::vector{CounterSource::service});
    EXPECT_EQ(service.asks, 3);
    EXPECT_EQ(own.reads, 2);
}

/// A connection that answers every call at once with `result`, and records the arguments.
struct Answering final : xpc::Connection {
    std::deque<xpc::Json> results;
    std::vector<xpc::Json> args;
    void setExportedHandler(xpc::CallHandler) override {}
    void setInvalidationHandler(std::function<void()>) override {}
    void setInterruptionHandler(std::function<void()>) override {}
    void resume() override {}
    void invalidate() override {}
    void send(const std::string&, xpc::Json arguments, xpc::ReplyHandler reply, xpc::ErrorHandler error) override {
        args.push_back(std::move(arguments));
        // With no result left the reply is a well-formed refusal, so a call beyond the script
        // still ends at once.
        const xpc::Json result = results.empty() ? xpc::Json{{"available", false}} : results.front();
        if (!results.empty()) results.pop_front();
        // A DecodeError thrown by the reply handler goes to the error handler instead of escaping
        // through send, so a malformed reply reaches the caller as a failed call.
        try {
            reply(result);
        } catch (const json::DecodeError& e) {
            error(e.what());
        }
    }
};

xpc::Json replyOf(std::uint64_t table, std::uint64_t first, std::vector<std::string> strings,
                  std::vector<ProcessTrafficCounters> processes) {
    return protocol::encodeTrafficCounters(TrafficCountersReply{.available = true,
                                                                .table = table,
                                                                .first = first,
                                                                .strings = std::move(strings),
                                                                .processes = std::move(processes)});
}

// Name, path and peers are entry numbers in the string table, not text. The fixed start time 3 and
// zero bytes out are the 3 and 0 in the expected processes below.
ProcessTrafficCounters numbered(std::int32_t pid, std::uint32_t name, std::uint32_t path, std::int64_t in,
                                std::vector<std::uint32_t> peers = {}) {
    return {.pid = pid, .startTime = 3, .name = name, .executablePath = path, .bytesIn = in, .bytesOut = 0,
            .exited = false, .peers = std::move(peers)};
}

// Passes a failed fetch on as nullopt, so it cannot be mistaken for a sample without processes.
std::optional<std::vector<ProcessCounters>> processesOf(const std::optional<TrafficSample>& sample) {
    if (!sample) return std::nullopt;
    EXPECT_EQ(sourcesOf(*sample), std::vector{CounterSource::service});
    return sample->readings.at(0).processes;
}

TEST(FilterTrafficCounters, NamesEachProcessAndItsPeersFromTheStringsItWasSentOnce) {
    auto connection = std::make_shared<Answering>();
    FilterTrafficCounters counters([connection] { return connection; });
    // Table 41 holds entries 0 to 2 after the first reply and 0 to 4 after the second. The third
    // starts at 6 where 5 is due, leaving a gap; the fourth follows on correctly but names peer 9,
    // which is not there.
    connection->results = {
        replyOf(41, 0, {"curl", "/usr/bin/curl", "203.0.113.7"}, {numbered(7, 0, 1, 10, {2})}),
        // Only the new entries; the old ones are named by number.
        replyOf(41, 3, {"", "127.0.0.1"}, {numbered(7, 0, 1, 20, {2, 4}), numbered(8, 0, 3, 5)}),
        // A reply that was lost in between: its strings do not follow on, so it is not used...
        replyOf(41, 6, {"x"}, {numbered(9, 6, 6, 1)}),
        // ...nor one naming an entry never sent; after that the table is asked for afresh.
        replyOf(41, 5, {}, {numbered(9, 0, 1, 1, {9})}),
        // A daemon that started over has a table of its own.
        replyOf(99, 0, {"wget", "/usr/bin/wget"}, {numbered(9, 0, 1, 1)}),
    };
    auto sample = counters.fetch(1.0);
    EXPECT_EQ(processesOf(sample), (std::vector<ProcessCounters>{process("curl", 7, 10, 0, 3, "/usr/bin/curl")}));
    ASSERT_EQ(sample->connections.size(), 1u);
    EXPECT_EQ(sample->connections[0].executablePath, "/usr/bin/curl");
    EXPECT_EQ(sample->connections[0].summary.remoteIPs, std::set<std::string>{"203.0.113.7"});
    sample = counters.fetch(1.0);
    // Process 8 has entry 3 as its path, which is the empty string, so an unknown path stays empty
    // and does not borrow the one of process 7.
    EXPECT_EQ(processesOf(sample), (std::vector<ProcessCounters>{process("curl", 7, 20, 0, 3, "/usr/bin/curl"),
                                                                 process("curl", 8, 5, 0, 3, "")}));
    // Process 8 has no peers and so adds no connection entry. Process 7 combines entry 2 from the
    // first reply, an external address, with entry 4 from this one, the loopback address.
    ASSERT_EQ(sample->connections.size(), 1u);
    EXPECT_TRUE(sample->connections[0].summary.hasLoopback && sample->connections[0].summary.hasExternal);
    std::string why;
    EXPECT_EQ(counters.fetch(1.0, &why), std::nullopt);
    EXPECT_NE(why.find("does not fit"), std::string::npos) << why;
    EXPECT_EQ(counters.fetch(1.0), std::nullopt);
    // Numbering starts again with table 99: entry 0 is now "wget". Had the strings of table 41
    // been kept, this process would be called "curl".
    EXPECT_EQ(processesOf(counters.fetch(1.0)), (std::vector<ProcessCounters>{process("wget", 9, 1, 0, 3, "/usr/bin/wget")}));
    ASSERT_EQ(connection->args.size(), 5u);
    EXPECT_EQ(connection->args[0], (xpc::Json{{"table", 0}, {"known", 0}}));
    EXPECT_EQ(connection->args[1], (xpc::Json{{"table", 41}, {"known", 3}}));
    // The gap alone did not discard the table: the request after it still claims the five entries
    // received so far. Zero for both values, as in the first and last requests, claims nothing and
    // gets the strings from entry 0.
    EXPECT_EQ(connection->args[3], (xpc::Json{{"table", 41}, {"known", 5}}));
    EXPECT_EQ(connection->args[4], (xpc::Json{{"table", 0}, {"known", 0}}));
}

TEST(FilterTrafficCounters, GivesUpOnNoConnectionErrorsAndSilence) {
    std::string why;
    EXPECT_EQ(FilterTrafficCounters([] { return nullptr; }).fetch(1.0, &why), std::nullopt);
    EXPECT_EQ(why, "no connection to the filter service");

    // The fake connection never answers: the wait ends at its bound.
    auto silent = std::make_shared<quorvel::test::FakeConnection>();
    FilterTrafficCounters counters([silent] { return silent; });
    // A zero timeout makes the silent case end without slowing the test. The call must still have
    // been sent, which the next check confirms.
    EXPECT_EQ(counters.fetch(0.0, &why), std::nullopt);
    EXPECT_EQ(why, "the filter service did not answer in time");
    ASSERT_EQ(silent->sentCalls(), std::vector<std::string>{std::string(protocol::kTrafficCounters)});

    auto answering = std::make_shared<Answering>();
    FilterTrafficCounters fromAnswering([answering] { return answering; });
    // The first reply has a string where a boolean belongs and counts as no answer; the second
    // decodes well and says that nothing is counted. The reasons must differ, and the bad reply
    // must not keep the same object from asking again.
    answering->results = {xpc::Json{{"available", "yes"}}, xpc::Json{{"available", false}}};
    EXPECT_EQ(fromAnswering.fetch(1.0, &why), std::nullopt);
    EXPECT_NE(why.find("no answer from the filter service"), std::string::npos) << why;
    EXPECT_EQ(fromAnswering.fetch(1.0, &why), std::nullopt);
    EXPECT_EQ(why, "the filter service does not count traffic");
}

}  // namespace
}  // namespace quorvel::engines
