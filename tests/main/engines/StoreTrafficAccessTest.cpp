#include <gtest/gtest.h>

#include <sstream>

#include "main/engines/StoreTrafficAccess.h"
#include "main/engines/TrafficEngine.h"
#include "tests/main/core/StoreFixture.h"
#include "tests/main/engines/TrafficFakes.h"

namespace quorvel::engines {
namespace {

std::string counters(const char* name, int pid, long in, long out) {
    std::ostringstream text;
    text << ",bytes_in,bytes_out,\n" << name << "." << pid << "," << in << "," << out << ",\n";
    return text.str();
}

// The sampler's ticks land in the real store: counters, rates and history grow while filtering
// is on, and only the rates while it is off.
class SamplerIntoStore : public quorvel::test::StoreFixture {
protected:
    void run(bool filtering) {
        QuorvelStore& s = start();
        s.isFilteringEnabled = filtering;
        nettop.script = {counters("curl", 7, 1000, 500), counters("curl", 7, 1800, 1400)};
        paths.paths[7] = "/usr/bin/curl";
        StoreTrafficAccess access(s);
        TrafficEngine engine(TrafficEngine::Dependencies{poll, main, nettop, lsof, paths, access, firewall, 100});
        engine.start();
        time.advance(1.5);
        engine.stop();
        time.drain();
    }

    quorvel::test::ManualQueue& poll = time.makeQueue();
    test::ScriptedSource nettop;
    test::ScriptedSource lsof;
    test::FakePaths paths;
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
    EXPECT_EQ(curl.sessionBytes, 0);
    EXPECT_EQ(curl.currentUploadBps, 900);
    EXPECT_TRUE(store->dailyHistory.empty());
}

}  // namespace
}  // namespace quorvel::engines
