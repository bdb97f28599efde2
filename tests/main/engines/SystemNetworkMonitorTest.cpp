#include <gtest/gtest.h>

#include <chrono>

#include "main/engines/SystemNetworkMonitor.h"
#include "platform/dispatch/EventLoop.h"
#include "tests/platform/netmon/FakeSystemServices.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

namespace quorvel::engines {
namespace {

using Network = netmon::test::FakeSystemServices::Network;

/// One step the test waits for on the main loop, announcing its cause again until it holds: a
/// watch still being set up misses what came before it listened.
struct Step {
    const char* what;
    std::function<bool()> reached;
    std::function<void()> announce;
};

/// Runs `loop` on this thread until every step was reached in order, or 10 s have passed; returns
/// the first step not reached.
std::optional<std::string> runSteps(dispatch::EventLoop& loop, std::vector<Step> steps) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t next = 0;
    std::function<void()> check = [&] {
        while (next < steps.size() && steps[next].reached()) ++next;
        if (next == steps.size() || std::chrono::steady_clock::now() > deadline) {
            loop.stop();
            return;
        }
        steps[next].announce();
        loop.asyncAfter(0.05, check);
    };
    loop.async(check);
    loop.run();
    if (next < steps.size()) return steps[next].what;
    return std::nullopt;
}

/// The monitor with every real source against the real store: NetworkManager and logind are
/// played on a private bus, the kernel is this machine's (only read).
TEST(SystemNetworkMonitor, NetworkManagersNetworksBecomeProfilesAndASwitchedSessionSuspends) {
    quorvel::test::TempFolder folder;
    quorvel::test::PrivateBus bus{folder.path()};
    if (bus.address().empty()) GTEST_SKIP() << "no private message bus (dbus-daemon) available";
    netmon::test::FakeSystemServices services(bus.address());
    ASSERT_TRUE(services.ready());

    dispatch::EventLoop main;
    dispatch::SerialQueue saveQueue("com.quorvel.store.save");
    LocalCalendar calendar;
    NotificationCenter center;
    QuorvelStore store(StoreEnvironment{.main = main,
                                        .saveQueue = saveQueue,
                                        .calendar = calendar,
                                        .notificationCenter = center,
                                        .fileSystem = files::RealFileSystem::shared(),
                                        .fileWriter = files::RealFileWriter::shared(),
                                        .stateFolder = folder.path() + "/Quorvel",
                                        .resourceFolder = std::nullopt,
                                        .seedPaths = {}});
    store.updateSettings([](AppSettings& s) {
        s.profileSwitchMode = ProfileSwitchMode::automatic;
        s.suspendOnUserSessionSwitch = true;
    });
    {
        SystemNetworkMonitor system(main, store, bus.address());
        system.monitor().start();
        const auto active = [&](const char* name) {
            return [&store, name] { return store.activeProfile().name == name; };
        };
        const auto missed =
            runSteps(main, {
                               {"the first network", active("Home"), [] {}},
                               // Well inside the 10 s refresh: NetworkManager's announcement brings the change.
                               {"the next network", active("Office"),
                                [&] {
                                    services.setNetwork(Network{1, "8e2d", "802-11-wireless", "Office", 4});
                                }},
                               {"the session watched", [&] { return services.activeReads() > 0; }, [] {}},
                               {"the session switched away", [&] { return store.isSessionSuspended; },
                                [&] { services.setSessionActive(false); }},
                               {"the session back", [&] { return !store.isSessionSuspended; },
                                [&] { services.setSessionActive(true); }},
                           });
        EXPECT_EQ(missed, std::nullopt);
    }
    EXPECT_EQ(store.currentNetworkName, "Office");
    EXPECT_TRUE(store.currentNetworkKey.ends_with("::Office::8e2d")) << store.currentNetworkKey;
    store.waitForSaves(3);
}

}  // namespace
}  // namespace quorvel::engines
