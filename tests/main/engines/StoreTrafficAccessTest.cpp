/*
 * Feeds two scripted samples through a real TrafficEngine and StoreTrafficAccess into the
 * fixture's store, then reads back the application's entry and the daily history. Both tests use
 * the same run, so the filtering flag, set before the engine starts, accounts for any difference
 * between them.
 */
#include <gtest/gtest.h>

#include "main/engines/StoreTrafficAccess.h"
#include "main/engines/TrafficEngine.h"
#include "tests/main/core/StoreFixture.h"
#include "tests/main/engines/TrafficFakes.h"

namespace quorvel::engines {
namespace {

// The sampler's ticks land in the real store: counters, rates and history grow while filtering
// is on, and only the rates while it is off.
class SamplerIntoStore : public quorvel::test::StoreFixture {
protected:
    void run(bool filtering) {
        QuorvelStore& s = start();
        s.isFilteringEnabled = filtering;
        // The first sample is just the baseline. The second adds 1800 - 1000 = 800 bytes in and
        // 1400 - 500 = 900 out.
        source.script = {test::counted({{test::process("curl", 7, 1000, 500, 1, "/usr/bin/curl")}}),
                         test::counted({{test::process("curl", 7, 1800, 1400)}})};
        StoreTrafficAccess access(s);
        TrafficEngine engine(TrafficEngine::Dependencies{poll, main, source, running, access, firewall, 100});
        engine.start();
        time.advance(1.5);
        engine.stop();
        // Runs what is still queued before the test reads the store.
        time.drain();
    }

    quorvel::test::ManualQueue& poll = time.makeQueue();
    test::ScriptedSamples source;
    test::FakeRunning running;
    test::FakeFirewall firewall;
};

TEST_F(SamplerIntoStore, CountsDeltasWhileFiltering) {
    run(true);
    const AppEntry& curl = store->apps.at("/usr/bin/curl");
    EXPECT_EQ(curl.sessionBytes, 800 + 900);
    EXPECT_EQ(curl.dayBytes, 1700);
    EXPECT_EQ(curl.currentDownloadBps, 800);
    EXPECT_EQ(store->dailyHistory.at(store->todayYMD()), 1700);
    EXPECT_GE(appsUpdates, 2);
}

TEST_F(SamplerIntoStore, KeepsOnlyRatesWhileNotFiltering) {
    run(false);
    const AppEntry& curl = store->apps.at("/usr/bin/curl");
    // The entry exists and has a rate, yet the 1700 bytes are not added.
    EXPECT_EQ(curl.sessionBytes, 0);
    EXPECT_EQ(curl.currentUploadBps, 900);
    EXPECT_TRUE(store->dailyHistory.empty());
}

}  // namespace
}  // namespace quorvel::engines
