#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/flowfilter/TestFlowDriver.h"
#include "platform/sysext/FilterConfiguration.h"
#include "tests/main/engines/EndToEndSupport.h"

namespace quorvel::test {
namespace {

const std::string kWget = "/usr/bin/wget";
const std::string kCurl = "/usr/bin/curl";

/// The application (store and firewall controller) and the filter daemon with the test driver,
/// talking over a socket in a temporary folder.
class FirewallEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        startDaemon();
        app.list(kWget, false);
        app.list(kCurl, true);
        ASSERT_TRUE(app.connect([&] { return daemon->provider->policy().snapshot().enabled; }))
            << app.engine->status().label();
    }
    void TearDown() override {
        app.engine.reset();
        daemon.reset();
    }

    void startDaemon() {
        daemon = std::make_unique<EndToEndDaemon>(
            socketPath, resolver,
            [&](flowfilter::FlowFilterProvider&) {
                auto made = std::make_unique<flowfilter::TestFlowDriver>();
                driver = made.get();
                return made;
            },
            daemonLog);
        ASSERT_EQ(daemon->startError, std::nullopt);
    }

    /// Whether a new flow of `path` is dropped (an admitted flow may still have its data watched).
    bool drops(const std::string& path) {
        resolver.set(nextKey, path);
        auto flow = driver->socketFlow(nextKey++);
        // A program of the application's own user: only that user's applications hear of its blocks.
        flow.origin.uid = ::geteuid();
        return daemon->provider->handleNewFlow(flow).kind == flowfilter::NewFlowVerdict::Kind::drop;
    }

    TempFolder temp;
    std::string socketPath = temp / "filter.sock";
    log::CapturingLogger daemonLog;
    flowfilter::ScriptedSourceResolver resolver;
    flowfilter::TestFlowDriver* driver = nullptr;
    std::uint64_t nextKey = 1;
    EndToEndApplication app{temp / "state", socketPath};
    std::unique_ptr<EndToEndDaemon> daemon;
};

TEST_F(FirewallEndToEndTest, TheStoresDecisionsBecomeTheDaemonsVerdicts) {
    EXPECT_FALSE(drops(kCurl));
    EXPECT_TRUE(drops(kWget));
    // The blocked flow comes back as a blocked attempt in the store.
    ASSERT_TRUE(app.main.pumpUntil([&] { return app.store->blockedAttemptsTotal == 1; }));
    EXPECT_TRUE(app.store->apps.at(kWget).lastBlockedAttemptDate.has_value());

    app.store->setAppAllowed(kWget, true);
    ASSERT_TRUE(app.main.pumpUntil([&] { return daemon->allows(kWget); }));
    EXPECT_FALSE(drops(kWget));

    app.store->setAppAllowed(kWget, false);
    ASSERT_TRUE(app.main.pumpUntil([&] { return !daemon->allows(kWget); }));
    EXPECT_TRUE(drops(kWget));
}

TEST_F(FirewallEndToEndTest, ARestartedDaemonGetsThePolicyAgain) {
    daemon.reset();
    startDaemon();
    // Fresh, the daemon filters nothing until the application pushes again.
    EXPECT_FALSE(drops(kWget));
    ASSERT_TRUE(app.main.pumpUntil([&] { return daemon->provider->policy().snapshot().enabled; }, 10,
                                   [&] { app.tick(); }));
    EXPECT_TRUE(daemon->allows(kCurl));
    EXPECT_TRUE(drops(kWget));
    EXPECT_EQ(app.engine->status(), engines::FirewallEnforcementStatus::activeHelperDaemon());
}

// The file the privileged writer produces is the one the daemon starts and stops by.
TEST(FilterConfigurationFileTest, TheDaemonReadsWhatTheWriterWrites) {
    using extension::filterEnabledIn;
    EXPECT_EQ(filterEnabledIn(sysext::encodeFilterConfiguration(sysext::quorvelFilterConfiguration(true))),
              (std::variant<bool, std::string>(true)));
    EXPECT_EQ(filterEnabledIn(sysext::encodeFilterConfiguration(sysext::quorvelFilterConfiguration(false))),
              (std::variant<bool, std::string>(false)));
}

}  // namespace
}  // namespace quorvel::test
