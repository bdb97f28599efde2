#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "main/engines/TrafficEngine.h"
#include "tests/main/engines/TrafficFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines {
namespace {

using test::FakeFirewall;
using test::FakePaths;
using test::FakeStore;
using test::RecordedTraffic;
using test::ScriptedSource;

struct Line {
    const char* name;
    std::int32_t pid;
    std::int64_t in;
    std::int64_t out;
};

std::string counters(std::initializer_list<Line> lines) {
    std::ostringstream text;
    text << ",bytes_in,bytes_out,\n";
    for (const auto& line : lines) text << line.name << "." << line.pid << "," << line.in << "," << line.out << ",\n";
    return text.str();
}

class TrafficEngineTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kOwnPID = 100;

    quorvel::test::VirtualTime time;
    quorvel::test::ManualQueue& pollQueue = time.makeQueue();
    quorvel::test::ManualQueue& mainQueue = time.makeQueue();
    ScriptedSource nettop;
    ScriptedSource lsof;
    FakePaths paths;
    FakeStore store;
    FakeFirewall firewall;
    std::unique_ptr<TrafficEngine> engine = std::make_unique<TrafficEngine>(
        TrafficEngine::Dependencies{pollQueue, mainQueue, nettop, lsof, paths, store, firewall, kOwnPID});

    // Starts the engine and runs up to and including its first poll.
    void startAndRunFirstTick() {
        engine->start();
        time.advance(0.5);
    }
    const std::vector<RecordedTraffic>& lastTick() const { return store.ticks.back(); }
};

TEST_F(TrafficEngineTest, PollsHalfASecondAfterStartThenEverySecondUntilStopped) {
    engine->start();
    time.advance(0.49);
    EXPECT_EQ(nettop.reads, 0);
    time.advance(0.01);
    EXPECT_EQ(nettop.reads, 1);
    EXPECT_EQ(lsof.reads, 1);
    EXPECT_EQ(store.ticks.size(), 1u);
    EXPECT_EQ(firewall.calls.size(), 1u);
    time.advance(3.0);
    EXPECT_EQ(nettop.reads, 4);
    engine->stop();
    time.advance(10.0);
    EXPECT_EQ(nettop.reads, 4);
    engine->start();
    time.advance(0.5);
    EXPECT_EQ(nettop.reads, 5);
}

TEST_F(TrafficEngineTest, IntervalIsTheTimeSinceThePreviousPollAndStartResetsIt) {
    for (int i = 0; i < 4; ++i) nettop.script.push_back(counters({{"curl", 7, 10, 10}}));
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
    paths.paths[7] = "/usr/bin/curl";
    nettop.script = {counters({{"curl", 7, 1000, 500}}),
                     counters({{"curl", 7, 1200, 600}, {"make", 8, 300, 40}}),
                     // pid 7 reused by a new process: its totals start again
                     counters({{"curl", 7, 50, 5}, {"make", 8, 300, 40}}),
                     counters({{"curl", 7, 50, 5}, {"make", 8, 310, 40}})};
    startAndRunFirstTick();
    time.advance(3.0);
    ASSERT_EQ(store.ticks.size(), 4u);
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> deltas;
    for (const auto& tick : store.ticks) {
        auto& row = deltas.emplace_back();
        for (const auto& record : tick) row.emplace_back(record.dIn, record.dOut);
    }
    EXPECT_EQ(store.ticks[0][0].path, "/usr/bin/curl");
    EXPECT_EQ(store.ticks[0][0].name, "curl");
    const decltype(deltas) expected = {{{0, 0}}, {{200, 100}, {300, 40}}, {{50, 5}, {0, 0}}, {{0, 0}, {10, 0}}};
    EXPECT_EQ(deltas, expected);
}

TEST_F(TrafficEngineTest, AFailedFirstSampleLeavesTheBaselineToTheNextOne) {
    nettop.script = {std::nullopt, counters({{"curl", 7, 1000, 500}}), counters({{"curl", 7, 1100, 500}})};
    startAndRunFirstTick();
    time.advance(2.0);
    ASSERT_EQ(store.ticks.size(), 3u);
    EXPECT_EQ(store.ticks[1][0].dIn, 0);
    EXPECT_EQ(store.ticks[2][0].dIn, 100);
}

TEST_F(TrafficEngineTest, UnresolvedPathFallsBackToTheNameAndOddBytesDoNotCostTheTick) {
    nettop.script = {std::string(",in,out,\nbad\xFFname.8,1,1,\nok.9,2,2,\n")};
    startAndRunFirstTick();
    ASSERT_EQ(lastTick().size(), 2u);
    EXPECT_EQ(lastTick()[0].path, "bad\xEF\xBF\xBDname");
    EXPECT_EQ(lastTick()[1].path, "ok");
}

TEST_F(TrafficEngineTest, EveryFifteenthTickForgetsBaselinesOfProcessesNotListed) {
    // "gap" is missing on tick 15 (a prune tick), "blip" on tick 14 (not one).
    for (int tick = 1; tick <= 16; ++tick) {
        std::ostringstream text;
        text << ",in,out,\n";
        text << "steady.1," << tick * 10 << ",0,\n";
        if (tick != 15) text << "gap.2," << tick * 10 << ",0,\n";
        if (tick != 14) text << "blip.3," << tick * 10 << ",0,\n";
        nettop.script.push_back(text.str());
    }
    nettop.script.push_back(std::nullopt);                    // tick 17: the source fails
    nettop.script.push_back(counters({{"steady", 1, 500, 0}}));  // tick 18
    startAndRunFirstTick();
    time.advance(17.0);
    ASSERT_EQ(store.ticks.size(), 18u);
    auto deltaOf = [&](int tick, const std::string& name) -> std::int64_t {
        for (const auto& record : store.ticks[tick - 1])
            if (record.name == name) return record.dIn;
        ADD_FAILURE() << name << " not recorded on tick " << tick;
        return -1;
    };
    EXPECT_EQ(deltaOf(15, "blip"), 20);   // back after one tick away, baseline kept
    EXPECT_EQ(deltaOf(16, "gap"), 160);  // forgotten on tick 15: a new process to us
    EXPECT_EQ(deltaOf(16, "steady"), 10);
    // A failed source leaves a tick with nothing to keep, but baselines are only pruned on
    // multiples of 15, so tick 18 still counts against tick 16.
    EXPECT_EQ(deltaOf(18, "steady"), 340);
}

TEST_F(TrafficEngineTest, APruneTickWhereTheSourceFailedForgetsNothing) {
    for (int tick = 1; tick <= 14; ++tick) nettop.script.push_back(counters({{"steady", 1, tick * 10, 0}}));
    nettop.script.push_back(std::nullopt);
    nettop.script.push_back(counters({{"steady", 1, 1000, 0}}));
    startAndRunFirstTick();
    time.advance(15.0);
    ASSERT_EQ(store.ticks.size(), 16u);
    EXPECT_TRUE(store.ticks[14].empty());
    ASSERT_EQ(store.ticks[15].size(), 1u);
    // Counted once, not its whole total again.
    EXPECT_EQ(store.ticks[15][0].dIn, 860);
}

TEST_F(TrafficEngineTest, ProcessesSeenOnlyByLsofNeedAResolvablePath) {
    paths.paths[7] = "/opt/tool/bin/fetcher";
    lsof.script = {std::string("p7\nn10.0.0.1:5->203.0.113.1:443\np8\nn10.0.0.1:6->203.0.113.1:443\n")};
    startAndRunFirstTick();  // the counter source gives nothing this tick
    ASSERT_EQ(lastTick().size(), 1u);
    EXPECT_EQ(lastTick()[0].path, "/opt/tool/bin/fetcher");
    EXPECT_EQ(lastTick()[0].name, "fetcher");
    EXPECT_EQ(lastTick()[0].dIn, 0);
    EXPECT_TRUE(lastTick()[0].blockedAttempt);  // not allowed, external connection
}

TEST_F(TrafficEngineTest, TickWithNeitherSourceStillBracketsAnEmptyBatchAndSyncs) {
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
    struct StoppingSource final : TrafficTextSource {
        TrafficEngine* engine = nullptr;
        std::optional<std::string> read() override {
            engine->stop();
            return counters({{"curl", 7, 1, 1}});
        }
    } stopping;
    stopping.engine = engine.get();
    engine = std::make_unique<TrafficEngine>(
        TrafficEngine::Dependencies{pollQueue, mainQueue, stopping, lsof, paths, store, firewall, kOwnPID});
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
