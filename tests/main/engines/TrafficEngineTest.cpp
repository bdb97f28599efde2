#include <gtest/gtest.h>

#include <memory>

#include "main/engines/TrafficEngine.h"
#include "tests/main/engines/TrafficFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines {
namespace {

using test::counted;
using test::FakeFirewall;
using test::FakeRunning;
using test::FakeStore;
using test::process;
using test::RecordedTraffic;
using test::ScriptedSamples;

using Deltas = std::vector<std::pair<std::int64_t, std::int64_t>>;

class TrafficEngineTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kOwnPID = 100;

    quorvel::test::VirtualTime time;
    quorvel::test::ManualQueue& pollQueue = time.makeQueue();
    quorvel::test::ManualQueue& mainQueue = time.makeQueue();
    ScriptedSamples source;
    FakeRunning running;
    FakeStore store;
    FakeFirewall firewall;
    std::unique_ptr<TrafficEngine> engine = std::make_unique<TrafficEngine>(
        TrafficEngine::Dependencies{pollQueue, mainQueue, source, running, store, firewall, kOwnPID});

    // Starts the engine and runs up to and including its first poll.
    void startAndRunFirstTick() {
        engine->start();
        time.advance(0.5);
    }
    const std::vector<RecordedTraffic>& lastTick() const { return store.ticks.back(); }
    /// Each tick's deltas of the process named `name` (0 and 0 when it was not recorded).
    Deltas deltasOf(const std::string& name) const {
        Deltas deltas;
        for (const auto& tick : store.ticks) {
            auto& d = deltas.emplace_back(0, 0);
            for (const auto& record : tick)
                if (record.name == name) d = {record.dIn, record.dOut};
        }
        return deltas;
    }
};

TEST_F(TrafficEngineTest, PollsHalfASecondAfterStartThenEverySecondUntilStopped) {
    engine->start();
    time.advance(0.49);
    EXPECT_EQ(source.reads, 0);
    time.advance(0.01);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(store.ticks.size(), 1u);
    EXPECT_EQ(firewall.calls.size(), 1u);
    time.advance(3.0);
    EXPECT_EQ(source.reads, 4);
    engine->stop();
    time.advance(10.0);
    EXPECT_EQ(source.reads, 4);
    engine->start();
    time.advance(0.5);
    EXPECT_EQ(source.reads, 5);
}

TEST_F(TrafficEngineTest, IntervalIsTheTimeSinceThePreviousPollAndStartResetsIt) {
    for (int i = 0; i < 4; ++i) source.script.push_back(counted({{process("curl", 7, 10, 10)}}));
    startAndRunFirstTick();
    time.advance(1.0);
    engine->stop();
    time.advance(20.0);
    engine->start();
    time.advance(0.5);
    ASSERT_EQ(store.ticks.size(), 3u);
    EXPECT_DOUBLE_EQ(store.ticks[0][0].interval, 0.5);
    EXPECT_DOUBLE_EQ(store.ticks[1][0].interval, 1.0);
    EXPECT_DOUBLE_EQ(store.ticks[2][0].interval, 0.5);
}

TEST_F(TrafficEngineTest, FirstSampleIsTheBaselineLaterFirstSightingsCountInFull) {
    source.script = {counted({{process("curl", 7, 1000, 500, 1, "/usr/bin/curl")}}),
                     counted({{process("curl", 7, 1200, 600), process("make", 8, 300, 40)}}),
                     // pid 7 taken by a new process, and a counter that went down
                     counted({{process("curl", 7, 50, 5, 2), process("make", 8, 290, 40)}}),
                     counted({{process("curl", 7, 50, 5, 2), process("make", 8, 310, 40)}})};
    startAndRunFirstTick();
    time.advance(3.0);
    ASSERT_EQ(store.ticks.size(), 4u);
    EXPECT_EQ(store.ticks[0][0].path, "/usr/bin/curl");
    EXPECT_EQ(store.ticks[0][0].name, "curl");
    EXPECT_EQ(deltasOf("curl"), (Deltas{{0, 0}, {200, 100}, {50, 5}, {0, 0}}));
    EXPECT_EQ(deltasOf("make"), (Deltas{{0, 0}, {300, 40}, {0, 0}, {20, 0}}));
}

TEST_F(TrafficEngineTest, AFailedFirstSampleLeavesTheBaselineToTheNextOne) {
    source.script = {counted(std::nullopt), counted({{process("curl", 7, 1000, 500)}}),
                     counted({{process("curl", 7, 1100, 500)}})};
    startAndRunFirstTick();
    time.advance(2.0);
    EXPECT_EQ(deltasOf("curl"), (Deltas{{0, 0}, {0, 0}, {100, 0}}));
}

// A download that ended before the tick that counted its last bytes: the path named while it ran
// stays its path; a process no source ever named goes without one (the store names it).
TEST_F(TrafficEngineTest, APathOnceNamedIsKeptForTheProcessAndNoneIsMadeUp) {
    source.script = {counted({{process("other", 9, 0, 0)}}),
                     counted({{process("curl", 7, 10, 0, 5, "/usr/bin/curl")}}),
                     counted({{process("curl", 7, 90000, 300, 5), process("gone", 8, 70, 0)}})};
    startAndRunFirstTick();
    time.advance(2.0);
    ASSERT_EQ(store.ticks[2].size(), 2u);
    EXPECT_EQ(store.ticks[2][0].path, "/usr/bin/curl");
    EXPECT_EQ(store.ticks[2][0].dIn, 89990);
    EXPECT_EQ(store.ticks[2][1].path, "");
    EXPECT_EQ(store.ticks[2][1].name, "gone");
}

TEST_F(TrafficEngineTest, AProcessMissingFromTheSampleAtThePruneTickDoesNotCountItsHistoryAgain) {
    running.running = {{1, 1}, {2, 1}};
    // "gap" is missing on tick 15 (a prune tick) and tick 16; the source fails on tick 17.
    for (int tick = 1; tick <= 18; ++tick) {
        std::vector<ProcessCounters> processes{process("steady", 1, tick * 10, 0)};
        if (tick < 15 || tick > 17) processes.push_back(process("gap", 2, tick * 10, 0));
        source.script.push_back(counted(tick == 17 ? std::nullopt : std::optional(processes)));
    }
    startAndRunFirstTick();
    time.advance(17.0);
    ASSERT_EQ(store.ticks.size(), 18u);
    // Counted once, for the four ticks it was away, not its whole total again.
    EXPECT_EQ(deltasOf("gap")[17].first, 40);
    EXPECT_EQ(deltasOf("steady")[17].first, 20);
}

TEST_F(TrafficEngineTest, OnlyAnEndedProcessIsForgottenAndOnlyOnceNoSourceListedItForAWhile) {
    running.running = {{2, 1}};  // pid 3 has ended
    const long away = TrafficEngine::kEndedProcessTicks + TrafficEngine::kPruneEveryTicks;
    source.script.push_back(counted({{process("alive", 2, 1000, 0), process("ended", 3, 1000, 0)}}));
    source.script.push_back(counted({{process("alive", 2, 1000, 0), process("ended", 3, 1000, 0)}}));
    // Back within the memory: still known, so what it moved meanwhile is all that counts.
    for (int i = 0; i < TrafficEngine::kEndedProcessTicks - 10; ++i) source.script.push_back(counted({{}}));
    source.script.push_back(counted({{process("ended", 3, 1200, 0)}}));
    for (long i = 0; i < away; ++i) source.script.push_back(counted({{}}));
    source.script.push_back(counted({{process("alive", 2, 1100, 0), process("ended", 3, 1200, 0)}}));
    startAndRunFirstTick();
    time.advance(static_cast<double>(source.script.size()));
    const auto ended = deltasOf("ended");
    EXPECT_EQ(ended[TrafficEngine::kEndedProcessTicks - 8].first, 200);
    // The running one counts on from its baseline however long it was away; the ended one was
    // forgotten, and one listed under its identity after that is new.
    EXPECT_EQ(deltasOf("alive").back().first, 100);
    EXPECT_EQ(ended.back().first, 1200);
}

// Each tick is counted once per process, from the first source that has its figures from no later
// than the last tick counted: a switch between the service and this program's own counters, either
// way, adds no total of the other source, and a source back after a gap only sets baselines.
TEST_F(TrafficEngineTest, EachTickCountsOnceFromOneSourceAcrossSwitches) {
    const auto both = [](std::uint64_t service, std::uint64_t own) {
        TrafficSample sample = counted({{process("app", 7, service, 0)}}, CounterSource::service);
        sample.readings.push_back(CounterReading{CounterSource::own, {process("app", 7, own, 0)}});
        return sample;
    };
    const auto ownOnly = [](std::uint64_t own) { return counted({{process("app", 7, own, 0)}}); };
    source.script = {both(100000, 500),  // baselines
                     both(100100, 550),  // the service: 100
                     ownOnly(600),       // the service absent: own 50
                     both(100400, 700),  // the service back: its gap holds ticks own counted, own 100
                     both(100500, 710),  // the service: 100
                     both(50, 720),      // the service restarted: its counter went down, 0
                     both(80, 730)};     // the service again: 30
    startAndRunFirstTick();
    time.advance(6.0);
    EXPECT_EQ(deltasOf("app"), (Deltas{{0, 0}, {100, 0}, {50, 0}, {100, 0}, {100, 0}, {0, 0}, {30, 0}}));
}

TEST_F(TrafficEngineTest, ASourceBackAfterAGapOnlySetsBaselinesForProcessesNewToIt) {
    const auto serviceOnly = [](std::uint64_t in) {
        return counted({{process("udp-only", 5, in, 0)}}, CounterSource::service);
    };
    // The service answers only from the third tick: what it counted before is not this tick's.
    source.script = {counted({{}}), counted({{}}), serviceOnly(70000), serviceOnly(70100),
                     counted({{process("udp-only", 5, 70100, 0), process("new", 6, 40, 0)}}, CounterSource::service)};
    startAndRunFirstTick();
    time.advance(4.0);
    EXPECT_EQ(deltasOf("udp-only"), (Deltas{{0, 0}, {0, 0}, {0, 0}, {100, 0}, {0, 0}}));
    EXPECT_EQ(deltasOf("new").back(), (std::pair<std::int64_t, std::int64_t>{40, 0}));
}

TEST_F(TrafficEngineTest, ProcessesWithConnectionsOnlyNeedAPath) {
    TrafficSample sample;
    SocketSummary external;
    external.addPeer("203.0.113.1");
    sample.connections = {{.pid = 7, .startTime = 1, .name = "fetcher", .executablePath = "/opt/tool/bin/fetcher", .summary = external},
                          {.pid = 8, .startTime = 1, .name = "nameless", .executablePath = "", .summary = external}};
    source.script = {sample};
    startAndRunFirstTick();
    ASSERT_EQ(lastTick().size(), 1u);
    EXPECT_EQ(lastTick()[0].path, "/opt/tool/bin/fetcher");
    EXPECT_EQ(lastTick()[0].name, "fetcher");
    EXPECT_EQ(lastTick()[0].dIn, 0);
    EXPECT_TRUE(lastTick()[0].blockedAttempt);  // not allowed, external connection
}

TEST_F(TrafficEngineTest, TickWithNeitherCountersNorConnectionsStillBracketsAnEmptyBatchAndSyncs) {
    startAndRunFirstTick();
    EXPECT_EQ(store.calls, (std::vector<std::string>{"begin", "finish"}));
    ASSERT_EQ(firewall.calls.size(), 1u);
    EXPECT_EQ(firewall.calls[0].allowedPIDs, std::set<std::int32_t>{kOwnPID});
}

TEST_F(TrafficEngineTest, AsksForTheCalendarCheckEveryThirtySecondsOfMonotonicTime) {
    startAndRunFirstTick();
    time.advance(29.0);  // polls up to 29.5 s after creation
    EXPECT_EQ(store.calendarChecks, 0);
    time.advance(1.0);
    EXPECT_EQ(store.calendarChecks, 1);
    // Asked ahead of that tick's batch.
    EXPECT_EQ(std::vector<std::string>(store.calls.end() - 3, store.calls.end()),
              (std::vector<std::string>{"calendar", "begin", "finish"}));
    // Setting the wall clock back a day neither stalls nor repeats the request.
    time.clock().setWallTime(Date{time.now().secondsSinceReferenceDate - 86400});
    time.advance(29.0);
    EXPECT_EQ(store.calendarChecks, 1);
    time.advance(1.0);
    EXPECT_EQ(store.calendarChecks, 2);
}

TEST_F(TrafficEngineTest, StopDuringAPollStillPostsItsBatch) {
    struct StoppingSource final : TrafficSampleSource {
        TrafficEngine* engine = nullptr;
        TrafficSample sample() override {
            engine->stop();
            return counted({{process("curl", 7, 1, 1)}});
        }
    } stopping;
    engine = std::make_unique<TrafficEngine>(
        TrafficEngine::Dependencies{pollQueue, mainQueue, stopping, running, store, firewall, kOwnPID});
    stopping.engine = engine.get();
    startAndRunFirstTick();
    time.advance(5.0);
    ASSERT_EQ(store.ticks.size(), 1u);
    EXPECT_EQ(store.ticks[0].size(), 1u);
}

TEST_F(TrafficEngineTest, DestroyedEngineDropsItsQueuedBatch) {
    engine->start();
    time.advance(0.4);
    // Run the poll alone, then destroy the engine before the main queue gets its batch.
    pollQueue.asyncAfter(0.1, [&] { engine.reset(); });
    time.advance(0.1);
    time.advance(2.0);
    EXPECT_TRUE(store.calls.empty());
    EXPECT_TRUE(firewall.calls.empty());
}

}  // namespace
}  // namespace quorvel::engines
