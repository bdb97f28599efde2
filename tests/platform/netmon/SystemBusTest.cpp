/*
 * Drives NetworkManagerClient and the bus watches against FakeSystemServices on a private message
 * bus, and checks mergeNetworkFacts on plain values. The fixture brings up the bus alone; a test
 * calls startServices when the service names should have an owner. Watch callbacks land in a
 * Received from another thread, and waitFor repeats an announcement until the collected values
 * satisfy the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/netmon/NetworkManagerClient.h"
#include "platform/netmon/SystemWatches.h"
#include "tests/platform/netmon/FakeSystemServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

namespace quorvel::netmon {
namespace {

using Network = test::FakeSystemServices::Network;

/// Calls from a watch thread, which a test waits for.
template <typename T>
class Received {
public:
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        changed_.notify_all();
    }
    /// Repeats `announce` until the calls satisfy `done` (at most 10 s): a watch that is still
    /// being set up misses what was announced before it listened.
    bool waitFor(const std::function<bool(const std::vector<T>&)>& done, const std::function<void()>& announce) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::unique_lock lock(mutex_);
        // done runs with mutex_ held, so it must not call values(), which would lock it again.
        while (!done(values_)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Unlocked so that add can get in while announce runs. A value added here wakes
            // nobody, but costs at most the 50 ms wait before done is tested again.
            lock.unlock();
            announce();
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    }
    std::vector<T> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

class SystemBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "no private message bus (dbus-daemon) available";
    }
    void startServices() {
        services = std::make_unique<test::FakeSystemServices>(bus.address());
        ASSERT_TRUE(services->ready());
    }

    // Members are destroyed in reverse order: services closes its connection before bus and then
    // folder go.
    quorvel::test::TempFolder folder;
    quorvel::test::PrivateBus bus{folder.path()};
    std::unique_ptr<test::FakeSystemServices> services;
};

TEST_F(SystemBusTest, NetworkManagerSaysConnectionWiFiNameAndMeteredState) {
    NetworkManagerClient client(bus.address());
    EXPECT_FALSE(client.read()) << "nothing owns NetworkManager's name yet";

    startServices();
    // The same client is used again, so its failed first read must not stop it from finding a
    // service that appears later.
    auto state = client.read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->connectionUuid, "5c1f3a9e-2b7d-4e6a-8f01-9d2c4b6a8e13");
    EXPECT_EQ(state->connectionType, "802-11-wireless");
    EXPECT_EQ(state->interface, "wlp2s0");
    EXPECT_EQ(state->ssid, "Home");
    EXPECT_EQ(state->metered, MeteredState::guessNo);

    // Wired with the Wi-Fi still joined: the Wi-Fi name comes from the other device.
    services->setNetwork(Network{2, "9a8b7c6d-0000", "802-3-ethernet", "Home", 3});
    // No wait is needed: setNetwork stores the values before it returns, whenever its signal goes
    // out.
    state = client.read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->interface, "enp3s0");
    EXPECT_EQ(state->connectionUuid, "9a8b7c6d-0000");
    EXPECT_EQ(state->ssid, "Home");
    EXPECT_EQ(state->metered, MeteredState::guessYes);

    services->setNetwork(Network{0, "", "", "", 0});
    // No primary connection is still a successful read with empty strings, whereas a missing Wi-Fi
    // network is nullopt and not an empty name.
    state = client.read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->connectionUuid, "");
    EXPECT_EQ(state->interface, "");
    EXPECT_EQ(state->ssid, std::nullopt);
}

TEST_F(SystemBusTest, ChangesAndSessionSwitchesArriveFromTheBus) {
    startServices();
    Received<int> changes;
    LinuxNetworkChanges network(bus.address());
    network.start([&] { changes.add(1); });
    EXPECT_TRUE(changes.waitFor([](const auto& v) { return !v.empty(); }, [&] { services->announceNetwork(); }));
    network.stop();

    Received<bool> session;
    LogindSessionActivity activity(bus.address());
    activity.start([&](bool active) { session.add(active); });
    // The watch reads the session's state first; only changes from there on are reported.
    ASSERT_TRUE(session.waitFor([&](const auto&) { return services->activeReads() > 0; }, [] {}));
    // The fake starts active, so false is a real change. It may be announced many times, about
    // every 50 ms, yet must be recorded once; true then makes it two.
    EXPECT_TRUE(
        session.waitFor([](const auto& v) { return v.size() == 1; }, [&] { services->setSessionActive(false); }));
    EXPECT_TRUE(
        session.waitFor([](const auto& v) { return v.size() == 2; }, [&] { services->setSessionActive(true); }));
    activity.stop();
    EXPECT_EQ(session.values(), (std::vector<bool>{false, true})) << "repeated announcements are one change";
}

TEST(NetworkFactsMerge, KernelDecidesTheInterfaceNetworkManagerNamesTheConnection) {
    const std::vector<InterfaceFacts> links{{"wlp2s0", "wlp2s0", false, false}, {"tun0", "tun0", false, true}};
    NetworkManagerState wifi{"5c1f3a9e-2b7d", "802-11-wireless", "wlp2s0", 2, "Home", MeteredState::yes};

    // A tunnel NetworkManager does not manage carries the traffic; its Wi-Fi still names the network.
    NetworkFacts facts = mergeNetworkFacts("tun0", links, wifi);
    // The tunnel is absent from the NetworkManager state, so the name comes from the first
    // argument while service takes the connection's UUID.
    EXPECT_EQ(facts.primaryInterface, "tun0");
    EXPECT_EQ(facts.service, "5c1f3a9e-2b7d");
    EXPECT_EQ(facts.ssid, "Home");
    EXPECT_EQ(facts.metered, MeteredState::yes);
    // This link went in labelled "wlp2s0" with its first flag false; the merge relabels it "Wi-Fi"
    // and sets the flag.
    EXPECT_EQ(facts.interfaces->at(0), (InterfaceFacts{"wlp2s0", "Wi-Fi", true, false}));

    NetworkManagerState vpn{"77aa", "wireguard", "wg1", 29, std::nullopt, MeteredState::unknown};
    facts = mergeNetworkFacts(std::nullopt, links, vpn);
    EXPECT_EQ(facts.primaryInterface, "wg1") << "no route: NetworkManager's primary device";
    // wg1 is not among the two links passed in, so the merge has to append it.
    EXPECT_EQ(facts.interfaces->back(), (InterfaceFacts{"wg1", "wg1", false, true}));

    facts = mergeNetworkFacts("enp3s0", std::nullopt, std::nullopt);
    EXPECT_EQ(facts.service, "enp3s0") << "without NetworkManager the interface names the connection";
    // Unknown links stay nullopt; an empty list would claim there are no interfaces.
    EXPECT_EQ(facts.interfaces, std::nullopt);
}

}  // namespace
}  // namespace quorvel::netmon
