#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "extension/FilterDaemon.h"
#include "extension/FilterDataProvider.h"
#include "main/core/QuorvelStore.h"
#include "main/engines/FirewallEngine.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/flowfilter/TestFlowDriver.h"
#include "platform/log/Logger.h"
#include "platform/xpc/IoThread.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/SocketConnection.h"
#include "platform/xpc/SocketListener.h"
#include "tests/main/engines/FirewallFakes.h"
#include "tests/main/engines/PumpedQueue.h"
#include "tests/support/TempFolder.h"

namespace quorvel::test {
namespace {

using Verdict = flowfilter::NewFlowVerdict::Kind;

const std::string kWget = "/usr/bin/wget";
const std::string kCurl = "/usr/bin/curl";

/// The filter daemon's service on a thread of its own, listening on a real socket.
struct Daemon {
    Daemon(const std::string& socketPath, log::Logger& logger) {
        xpc::ListenerOptions options;
        options.socketPath = socketPath;
        // The real peer check where the build folder allows it: this test program plays the
        // application.
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::vector<uid_t> trusted{0, ::geteuid()};
        if (!xpc::checkProtectedPath(self, trusted)) options.peerCheck = xpc::applicationPeerCheck({self, trusted, {}});
        provider = extension::FilterDataProvider::create({
            .host = driver,
            .resolver = resolver,
            .enforcementQueue = enforcement,
            .clock = dispatch::SystemClock::shared(),
            .logger = logger,
            .makeListener = xpc::SocketListener::factory(io.loop(), options, logger),
            .rules = extension::VerdictRules{"/opt/Quorvel"},
        });
        std::optional<std::string> error = "not started";
        provider->startFilter([&](std::optional<std::string> e) { error = e; });
        started = !error;
    }
    ~Daemon() {
        provider->stopFilter(extension::stopReason::userInitiated, nullptr);
        io.loop().waitUntilIdle(5);
    }

    /// Whether a new flow of `path` is dropped (an admitted flow may still have its data watched).
    bool drops(const std::string& path) {
        resolver.set(nextKey, path);
        return provider->handleNewFlow(driver.socketFlow(nextKey++)).kind == Verdict::drop;
    }
    bool allows(const std::string& path) const {
        const auto paths = provider->policy().snapshot().allowedPaths;
        return paths && paths->contains(path);
    }

    // The threads go before the driver and resolver their work still uses.
    flowfilter::TestFlowDriver driver;
    flowfilter::ScriptedSourceResolver resolver;
    xpc::IoThread io{"test-daemon"};
    dispatch::SerialQueue enforcement{"test-enforce"};
    std::shared_ptr<extension::FilterDataProvider> provider;
    std::uint64_t nextKey = 1;
    bool started = false;
};

/// The application (store and firewall controller) and the filter daemon, talking over a socket
/// in a temporary folder.
class FirewallEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon = std::make_unique<Daemon>(socketPath, daemonLog);
        ASSERT_TRUE(daemon->started);

        store = std::make_unique<QuorvelStore>(StoreEnvironment{
            .main = main,
            .saveQueue = saveQueue,
            .calendar = calendar,
            .notificationCenter = center,
            .fileSystem = files::RealFileSystem::shared(),
            .fileWriter = files::RealFileWriter::shared(),
            .stateFolder = temp / "state",
            .resourceFolder = std::nullopt,
            .seedPaths = {},
        });
        TrafficProfile work;
        work.id = Uuid::random();
        work.name = "Work";
        work.allowedAppIDs = {kCurl};
        store->profiles.push_back(work);
        store->activeProfileID = work.id;
        store->isFilteringEnabled = true;
        store->apps[kWget] = AppEntry{.id = kWget, .name = "wget", .path = kWget};
        store->apps[kCurl] = AppEntry{.id = kCurl, .name = "curl", .path = kCurl};

        configuration.stored = sysext::quorvelFilterConfiguration(true);
        engine = engines::FirewallEngine::create({
            .main = main,
            .queue = sendQueue,
            .store = *store,
            .notificationCenter = center,
            .filterConfiguration = configuration,
            .extensionManager = manager,
            .alerts = alerts,
            .makeConnection =
                [this] { return xpc::SocketConnection::client(appIo.loop(), socketPath, xpc::serverUidCheck(::geteuid())); },
            .executablePath = "/opt/Quorvel/bin/quorvel",
        });
        store->setFirewall(engine.get());
        // The check and then the service's answer to the liveness ping each announce a change.
        center.observe(NotificationName::quorvelStateDidChange, [this](const auto&) { ++stateChanges; });
        ASSERT_TRUE(main.pumpUntil([&] { return stateChanges >= 2 && daemon->provider->policy().snapshot().enabled; }));
        ASSERT_EQ(engine->status(), engines::FirewallEnforcementStatus::activeHelperDaemon());
    }

    void TearDown() override {
        engine.reset();
        appIo.loop().waitUntilIdle(5);
        sendQueue.waitUntilIdle(5);
        daemon.reset();
        store.reset();
    }

    /// The sampler's once-a-second call, sped up.
    void tick() { engine->syncState({}, {}, false); }

    TempFolder temp;
    std::string socketPath = temp / "filter.sock";
    log::CapturingLogger daemonLog;
    std::unique_ptr<Daemon> daemon;

    PumpedQueue main;
    dispatch::SerialQueue saveQueue{"test-save"};
    dispatch::SerialQueue sendQueue{"com.tarnwyk.quorvel.nefirewall"};
    xpc::IoThread appIo{"test-app"};
    LocalCalendar calendar{1};
    NotificationCenter center;
    FakeFilterConfigurationStore configuration{main};
    FakeExtensionManager manager;
    RecordingAlerts alerts;
    std::unique_ptr<QuorvelStore> store;
    std::shared_ptr<engines::FirewallEngine> engine;
    int stateChanges = 0;
};

TEST_F(FirewallEndToEndTest, TheStoresDecisionsBecomeTheDaemonsVerdicts) {
    EXPECT_FALSE(daemon->drops(kCurl));
    EXPECT_TRUE(daemon->drops(kWget));
    // The blocked flow comes back as a blocked attempt in the store.
    ASSERT_TRUE(main.pumpUntil([&] { return store->blockedAttemptsTotal == 1; }));
    EXPECT_TRUE(store->apps.at(kWget).lastBlockedAttemptDate.has_value());

    store->setAppAllowed(kWget, true);
    ASSERT_TRUE(main.pumpUntil([&] { return daemon->allows(kWget); }));
    EXPECT_FALSE(daemon->drops(kWget));

    store->setAppAllowed(kWget, false);
    ASSERT_TRUE(main.pumpUntil([&] { return !daemon->allows(kWget); }));
    EXPECT_TRUE(daemon->drops(kWget));
}

TEST_F(FirewallEndToEndTest, ARestartedDaemonGetsThePolicyAgain) {
    daemon.reset();
    daemon = std::make_unique<Daemon>(socketPath, daemonLog);
    ASSERT_TRUE(daemon->started);
    // Fresh, the daemon filters nothing until the application pushes again.
    EXPECT_FALSE(daemon->drops(kWget));
    ASSERT_TRUE(main.pumpUntil([&] { return daemon->provider->policy().snapshot().enabled; }, 10, [&] { tick(); }));
    EXPECT_TRUE(daemon->allows(kCurl));
    EXPECT_TRUE(daemon->drops(kWget));
    EXPECT_EQ(engine->status(), engines::FirewallEnforcementStatus::activeHelperDaemon());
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
