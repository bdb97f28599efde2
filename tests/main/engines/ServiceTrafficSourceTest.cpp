#include "main/engines/ServiceTrafficSource.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>

#include "shared/StrictJson.h"
#include "tests/extension/FakeConnection.h"
#include "tests/main/engines/TrafficFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines {
namespace {

using test::FakeFirewall;
using test::FakePaths;
using test::FakeStore;
using test::ScriptedSource;

/// Answers one scripted reply per request: none stands for absent, refused or late.
struct FakeService final : TrafficCountersService {
    std::deque<std::optional<TrafficCountersReply>> script;
    int asks = 0;
    std::optional<TrafficCountersReply> fetch(dispatch::Seconds timeout) override {
        EXPECT_EQ(timeout, ServiceTrafficSource::kReplyTimeout);
        ++asks;
        if (script.empty()) return std::nullopt;
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
};

ProcessTrafficCounters process(std::int32_t pid, std::uint64_t start, std::int64_t in, std::int64_t out,
                               bool exited = false) {
    return {.pid = pid,
            .startTime = start,
            .name = "p" + std::to_string(pid),
            .executablePath = "/bin/p" + std::to_string(pid) + "-" + std::to_string(start),
            .bytesIn = in,
            .bytesOut = out,
            .exited = exited};
}

std::optional<TrafficCountersReply> served(std::vector<ProcessTrafficCounters> processes) {
    return TrafficCountersReply{true, std::move(processes)};
}

std::string counted(std::int32_t pid, std::int64_t in, std::int64_t out) {
    std::ostringstream text;
    text << ",bytes_in,bytes_out,\np" << pid << "." << pid << "," << in << "," << out << ",\n";
    return text.str();
}

using Deltas = std::vector<std::pair<std::int64_t, std::int64_t>>;

/// The sampler over the service source, in virtual time; each tick's deltas of pid 7 are recorded.
class ServiceTrafficSourceTest : public ::testing::Test {
protected:
    /// Runs `ticks` ticks and returns pid 7's deltas of each (none recorded counts as 0).
    Deltas run(int ticks) {
        const std::size_t first = store.ticks.size();
        if (!started) {
            engine->start();
            time.advance(0.5);
            started = true;
            --ticks;
        }
        time.advance(ticks);
        Deltas deltas;
        for (std::size_t i = first; i < store.ticks.size(); ++i) {
            std::pair<std::int64_t, std::int64_t> d{0, 0};
            for (const auto& record : store.ticks[i]) {
                if (record.name == "p7") d = {record.dIn, record.dOut};
            }
            deltas.push_back(d);
        }
        return deltas;
    }

    quorvel::test::VirtualTime time;
    quorvel::test::ManualQueue& pollQueue = time.makeQueue();
    quorvel::test::ManualQueue& mainQueue = time.makeQueue();
    FakeService service;
    ScriptedSource fallback;
    FakePaths fallbackPaths;
    ScriptedSource lsof;
    FakeStore store;
    FakeFirewall firewall;
    ServiceTrafficSource source{service, fallback, fallbackPaths, time.clock()};
    std::unique_ptr<TrafficEngine> engine = std::make_unique<TrafficEngine>(
        TrafficEngine::Dependencies{pollQueue, mainQueue, source, lsof, source, store, firewall, 100});
    bool started = false;
};

TEST_F(ServiceTrafficSourceTest, ASwitchEitherWayAddsNothingForThatTickAndCountingGoesOnFromThere) {
    // The two sources count differently (the service also UDP): neither total may leak into a delta.
    service.script = {served({process(7, 1, 1000, 100)}), served({process(7, 1, 1500, 150)}), std::nullopt};
    fallback.script = {counted(7, 300, 30), counted(7, 400, 50)};
    EXPECT_EQ(run(4), (Deltas{{0, 0}, {500, 50}, {0, 0}, {100, 20}}));
    EXPECT_FALSE(source.usingService());

    // The service is asked again only after its retry time; it then takes over.
    EXPECT_EQ(service.asks, 3);
    for (int i = 0; i < 8; ++i) fallback.script.push_back(counted(7, 400, 50));
    service.script = {served({process(7, 1, 9000, 900)}), served({process(7, 1, 9100, 900)})};
    EXPECT_EQ(run(8), (Deltas(8, {0, 0})));
    EXPECT_EQ(service.asks, 3);
    EXPECT_EQ(run(2), (Deltas{{0, 0}, {100, 0}}));
    EXPECT_TRUE(source.usingService());
}

TEST_F(ServiceTrafficSourceTest, APidTheFallbackCannotSeeKeepsItsFiguresUntilTheServiceListsItAgain) {
    // A UDP-only process: the fallback lists other processes, never pid 7. The service stays away
    // past the sampler's fifteenth tick, where it forgets pids it did not see.
    service.script = {served({process(7, 1, 1000, 100)}), served({process(7, 1, 2000, 200)}), std::nullopt,
                      std::nullopt};
    for (int i = 0; i < 20; ++i) fallback.script.push_back(counted(8, 1, 1));
    Deltas expected{{0, 0}, {1000, 100}};
    expected.resize(22, {0, 0});
    EXPECT_EQ(run(22), expected);
    EXPECT_EQ(service.asks, 4);
    service.script = {served({process(7, 1, 2500, 200)})};
    EXPECT_EQ(run(1), (Deltas{{500, 0}}));
    EXPECT_EQ(source.resolveExecutablePath(7), "/bin/p7-1");
}

TEST_F(ServiceTrafficSourceTest, AnUnlistedPidIsDroppedAfterItsMemory) {
    service.script = {served({process(7, 1, 1000, 100)})};
    ASSERT_TRUE(source.read());
    time.clock().advance(ServiceTrafficSource::kUnlistedMemory - 1);
    service.script = {served({})};
    EXPECT_NE(source.read()->find("p7.7,1000,100,"), std::string::npos);
    time.clock().advance(1);
    service.script = {served({})};
    EXPECT_EQ(source.read(), ",bytes_in,bytes_out,\n");
}

TEST_F(ServiceTrafficSourceTest, UnavailableOrSilentServiceFallsBackAtOnce) {
    for (const auto& reply : {std::optional<TrafficCountersReply>(TrafficCountersReply{}),
                              std::optional<TrafficCountersReply>()}) {
        FakeService fresh;
        ScriptedSource text;
        ServiceTrafficSource own{fresh, text, fallbackPaths, time.clock()};
        fresh.script = {reply};
        text.script = {counted(7, 1, 2)};
        EXPECT_EQ(own.read(), counted(7, 1, 2));
        EXPECT_FALSE(own.usingService());
        EXPECT_EQ(own.read(), std::nullopt) << "both sources failed";
    }
}

TEST_F(ServiceTrafficSourceTest, ANewProcessUnderAShownPidCountsAllItsTrafficAndWhatTheEndedOneAddedLast) {
    service.script = {
        served({process(7, 1, 100, 100)}),
        served({process(7, 1, 110, 100)}),
        // The process ended after sending 20 more, and a new one took its pid and moved 30 / 5.
        served({process(7, 2, 30, 5), process(7, 1, 130, 100, true)}),
        served({process(7, 1, 130, 100, true), process(7, 2, 40, 5)}),
        // The new one's totals are lower than those shown for the pid: still no negative delta.
        served({process(7, 2, 41, 6)}),
    };
    EXPECT_EQ(run(5), (Deltas{{0, 0}, {10, 0}, {50, 5}, {10, 0}, {1, 1}}));
    EXPECT_EQ(source.resolveExecutablePath(7), "/bin/p7-2");
}

TEST_F(ServiceTrafficSourceTest, PathsComeFromTheSourceThatCountedTheTick) {
    fallbackPaths.paths[7] = "/from/fallback";
    service.script = {served({process(7, 1, 0, 0, true)}), std::nullopt};
    fallback.script = {counted(7, 0, 0)};
    ASSERT_TRUE(source.read());
    EXPECT_EQ(source.resolveExecutablePath(7), "/bin/p7-1");
    EXPECT_EQ(source.resolveExecutablePath(8), std::nullopt);
    ASSERT_TRUE(source.read());
    EXPECT_EQ(source.resolveExecutablePath(7), "/from/fallback");
}

TEST(FilterTrafficCounters, AsksOverTheConnectionAndGivesUpOnErrorsAndSilence) {
    EXPECT_EQ(FilterTrafficCounters([] { return nullptr; }).fetch(1.0), std::nullopt);

    // The fake connection never answers: the wait ends at its bound.
    auto connection = std::make_shared<quorvel::test::FakeConnection>();
    FilterTrafficCounters counters([connection] { return connection; });
    EXPECT_EQ(counters.fetch(0.0), std::nullopt);
    ASSERT_EQ(connection->sentCalls(), std::vector<std::string>{std::string(protocol::kTrafficCounters)});

    struct Answering final : xpc::Connection {
        xpc::Json result;
        void setExportedHandler(xpc::CallHandler) override {}
        void setInvalidationHandler(std::function<void()>) override {}
        void setInterruptionHandler(std::function<void()>) override {}
        void resume() override {}
        void invalidate() override {}
        void send(const std::string&, xpc::Json, xpc::ReplyHandler reply, xpc::ErrorHandler error) override {
            try {
                reply(result);
            } catch (const json::DecodeError& e) {
                error(e.what());
            }
        }
    };
    auto answering = std::make_shared<Answering>();
    FilterTrafficCounters fromAnswering([answering] { return answering; });
    answering->result = protocol::encodeTrafficCounters(*served({process(7, 1, 2, 3)}));
    EXPECT_EQ(fromAnswering.fetch(1.0), served({process(7, 1, 2, 3)}));
    answering->result = xpc::Json{{"available", "yes"}};
    EXPECT_EQ(fromAnswering.fetch(1.0), std::nullopt);
}

}  // namespace
}  // namespace quorvel::engines
