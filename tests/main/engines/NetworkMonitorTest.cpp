/*
 * Tests the network monitor twice: against a recording store, to see when and on which queue it
 * works, and against the real store, to see what its reports lead to. In both, a change signal or
 * the timer leads to a read of the facts on the work queue, and the resulting report reaches the
 * store on the main queue. Nothing moves until a test drains the queues or advances virtual time,
 * so the counts of reads and reports are exact.
 */
#include <gtest/gtest.h>

#include "main/engines/NetworkMonitor.h"
#include "tests/main/core/StoreFixture.h"
#include "tests/main/engines/NetworkFakes.h"
#include "tests/support/VirtualTime.h"

namespace quorvel::engines {

// Defined in NetworkDerivationTest.cpp, so the two files must be linked into one test program.
void PrintTo(const NetworkReport& r, std::ostream* os);

namespace {

using netmon::InterfaceFacts;
using netmon::NetworkFacts;

using test::kEthernet;
using test::kTun;
using test::kWifi;

// The UUID is part of the network's identity: its first eight characters end the key, as in
// WiFi::Home::11111111.
NetworkFacts wifi(const std::string& ssid, const std::string& uuid = "11111111-aaaa") {
    return NetworkFacts{"wlp2s0", uuid, ssid, std::vector{kWifi, kEthernet, kTun}, netmon::MeteredState::unknown};
}
NetworkFacts wired() {
    return NetworkFacts{"enp3s0", "22222222-bbbb", std::nullopt, std::vector{kWifi, kEthernet, kTun},
                        netmon::MeteredState::unknown};
}

/// The monitor with fake sources and a recording store. The main queue and the work queue run in
/// separate virtual times, so a test sees which queue did what.
class NetworkMonitorTest : public ::testing::Test {
protected:
    // The monitor is already constructed when this body runs. That is early enough to set the
    // facts, because they are not read until a derivation runs on the work queue.
    NetworkMonitorTest() { facts.facts = wifi("Home"); }

    quorvel::test::VirtualTime mainTime;
    quorvel::test::VirtualTime workTime;
    quorvel::test::ManualQueue& main = mainTime.makeQueue();
    quorvel::test::ManualQueue& work = workTime.makeQueue();
    test::FakeNetworkFacts facts;
    test::FakeNetworkChanges changes;
    test::FakeSessionActivity session;
    test::RecordingNetworkStore store;
    // Declared last so that it is destroyed first, while the queues, sources and store it was
    // given still exist.
    NetworkMonitor monitor{{main, work, facts, changes, session, store}};

    /// Runs the derivations waiting on the work queue and hands their reports to the store.
    void settle() {
        // C++ leaves open which of the two drains runs first, and work on one queue can post to
        // the other. The loop therefore repeats until a round finds nothing to run on either.
        while (workTime.drain() + mainTime.drain() > 0) {
        }
    }
};

TEST_F(NetworkMonitorTest, DerivesOffTheMainQueueAtStartAndEveryTenSecondsUntilStopped) {
    monitor.start();
    // Running the main queue alone must leave the read waiting, as the two queues have separate
    // times.
    mainTime.drain();
    EXPECT_EQ(facts.reads, 0) << "reading the facts blocks; it must not run on the main queue";
    workTime.drain();
    EXPECT_EQ(facts.reads, 1);
    EXPECT_TRUE(store.reports.empty()) << "the store is told on the main queue only";
    mainTime.drain();
    ASSERT_EQ(store.reports.size(), 1u);
    EXPECT_EQ(store.reports[0], (NetworkReport{"Home", "WiFi", "WiFi::Home::11111111", false}));

    // Every 10 s, whether or not anything changed: this is what saves the counters.
    for (int i = 0; i < 3; ++i) {
        mainTime.advance(10);
        settle();
    }
    // One report from the start and one for each of the three 10 s steps.
    EXPECT_EQ(store.reports.size(), 4u);

    monitor.stop();
    EXPECT_FALSE(changes.started());
    // Thirty seconds is three periods, so a timer left running would bring the count from 4 to 7.
    mainTime.advance(30);
    settle();
    EXPECT_EQ(store.reports.size(), 4u);
}

TEST_F(NetworkMonitorTest, ChangeSignalsDeriveAgainAndABurstJoinsOneDerivation) {
    monitor.start();
    settle();
    facts.facts = wired();
    // None of the three signals is followed by a drain, so they are all pending when the next
    // derivation begins.
    changes.fire();
    changes.fire();
    changes.fire();
    settle();
    // One read at the start and one for the whole burst.
    EXPECT_EQ(facts.reads, 2);
    ASSERT_EQ(store.reports.size(), 2u);
    EXPECT_EQ(store.reports[1].key, "Wired or Bluetooth::Ethernet::22222222");

    // A change while the facts are being read may not be in them: it gets a derivation of its own.
    facts.duringRead = [&] {
        facts.duringRead = nullptr;
        changes.fire();
        mainTime.drain();
    };
    changes.fire();
    settle();
    // To the two earlier reads come one for the fired change and one for the change that arrived
    // during it.
    EXPECT_EQ(facts.reads, 4);
}

TEST_F(NetworkMonitorTest, SessionSwitchSuspendsAsTheSettingSaysAndAlwaysResumes) {
    // In the events, false means the session went away and true that it came back. In the first
    // row, away with the setting on calls for suspension, which sets the store's flag, and back
    // finds the flag set and lifts it. The third row starts suspended with the setting off: away
    // adds no call, but back still gives false, so the setting governs suspending and not
    // resuming.
    const struct {
        const char* what;
        bool setting;
        bool suspendedBefore;
        std::vector<bool> events;
        std::vector<bool> expectedCalls;
    } cases[] = {
        {"setting on: away and back", true, false, {false, true}, {true, false}},
        {"setting off: away does nothing", false, false, {false, true}, {}},
        {"setting turned off while away: coming back still resumes", false, true, {false, true}, {false}},
        {"back while not suspended: nothing", true, false, {true}, {}},
    };
    monitor.start();
    settle();
    for (const auto& c : cases) {
        // One monitor serves all the rows, so the store is put into each row's starting state
        // first.
        store.suspensionCalls.clear();
        store.suspendSetting = c.setting;
        store.suspended = c.suspendedBefore;
        for (bool active : c.events) {
            session.fire(active);
            mainTime.drain();
        }
        EXPECT_EQ(store.suspensionCalls, c.expectedCalls) << c.what;
    }
}

TEST_F(NetworkMonitorTest, TheSessionStaysWatchedAfterStop) {
    monitor.start();
    monitor.stop();
    store.suspendSetting = true;
    session.fire(false);
    mainTime.drain();
    // Stopping ends the change signals and the timer but not the session callback, so this event
    // still gets through.
    EXPECT_EQ(store.suspensionCalls, std::vector<bool>{true});
}

/// The monitor against the real store.
class NetworkMonitorStoreTest : public quorvel::test::StoreFixture {
protected:
    // The profile test relies on automatic mode, in which a new network gets a profile of its own
    // and becomes active. Settling clears the work this causes before the monitor exists.
    void SetUp() override {
        start();
        store->updateSettings([](AppSettings& s) { s.profileSwitchMode = ProfileSwitchMode::automatic; });
        settle();
    }
    // The pointer leads into the store's own profiles, so adding a profile may leave it dangling.
    // Copy the id to compare after a later change.
    const TrafficProfile* named(const std::string& name) const {
        for (const auto& p : store->profiles) {
            if (p.name == name) return &p;
        }
        return nullptr;
    }
    /// The network changes: the facts change and the source says so.
    void moveTo(NetworkFacts next) {
        facts.facts = std::move(next);
        changes.fire();
        time.drain();
    }

    // This queue shares the fixture's virtual time, so one time.drain() carries a change through
    // the read and on into the store.
    quorvel::test::ManualQueue& work = time.makeQueue();
    test::FakeNetworkFacts facts;
    test::FakeNetworkChanges changes;
    test::FakeSessionActivity session;
    std::unique_ptr<StoreNetworkAccess> access;
    std::unique_ptr<NetworkMonitor> monitor;

    // Kept out of SetUp so that a test can first choose the network and the filtering state the
    // monitor finds at its start.
    void startMonitor() {
        access = std::make_unique<StoreNetworkAccess>(*store);
        monitor = std::make_unique<NetworkMonitor>(
            NetworkMonitor::Dependencies{main, work, facts, changes, session, *access});
        monitor->start();
        time.drain();
    }
};

TEST_F(NetworkMonitorStoreTest, ANewNetworkCreatesAnAutomaticProfileAndSwitchesToIt) {
    facts.facts = wifi("Office");
    startMonitor();
    const TrafficProfile* office = named("Office");
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->origin, ProfileOrigin::automatic);
    EXPECT_EQ(office->networkTypeDescription, "WiFi");
    EXPECT_EQ(store->activeProfileID, office->id);
    EXPECT_EQ(store->currentNetworkKey, "WiFi::Office::11111111");
    const Uuid officeID = office->id;

    moveTo(wired());
    const TrafficProfile* ethernet = named("Ethernet");
    ASSERT_NE(ethernet, nullptr);
    EXPECT_EQ(store->activeProfileID, ethernet->id);
    EXPECT_EQ(ethernet->networkTypeDescription, "Wired or Bluetooth");

    // Back on the same network: its profile again, nothing new. A VPN over it keeps its name.
    const auto count = store->profiles.size();
    moveTo(wifi("Office"));
    EXPECT_EQ(store->activeProfileID, officeID);
    // Only the interface changes and the Wi-Fi name stays. The key's type part goes from WiFi to
    // IPSec, yet the same profile must stay active, so a differing key alone is no reason to
    // create a new one.
    facts.facts.primaryInterface = "tun0";
    moveTo(facts.facts);
    EXPECT_EQ(store->currentNetworkKey, "IPSec::Office::11111111");
    EXPECT_EQ(store->activeProfileID, officeID);
    EXPECT_EQ(store->profiles.size(), count);
}

TEST_F(NetworkMonitorStoreTest, AMeteredNetworkSwitchesFilteringOnOnce) {
    store->isFilteringEnabled = false;
    facts.facts = wired();
    startMonitor();
    // Plain wired is not metered, so the start leaves filtering off and the switch below is due to
    // the hotspot.
    EXPECT_FALSE(store->isFilteringEnabled);

    moveTo(wifi("Pixel 7 Hotspot", "33333333-cccc"));
    EXPECT_TRUE(store->isFilteringEnabled);
    EXPECT_TRUE(store->isCurrentNetworkMetered);
    EXPECT_EQ(engines.calls, std::vector<std::string>{"autoswitch on Pixel 7 Hotspot"});

    // NetworkManager's own word counts too, and a metered network never switches filtering off.
    NetworkFacts tethered = wired();
    tethered.metered = netmon::MeteredState::guessYes;
    moveTo(tethered);
    EXPECT_TRUE(store->isCurrentNetworkMetered);
    EXPECT_TRUE(store->isFilteringEnabled);
    // Filtering was already on when the second metered network came, so there is no further switch
    // to announce.
    EXPECT_EQ(engines.calls.size(), 1u);
}

}  // namespace
}  // namespace quorvel::engines
